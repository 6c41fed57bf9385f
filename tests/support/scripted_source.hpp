// A uniform source that hands out a fixed script of values, for tests that need to know
// exactly which uniforms a kernel or a sampler takes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "kernels/uniform_source.hpp"

namespace qrshrink::testing {

class ScriptedSource {
 public:
  explicit ScriptedSource(std::vector<double> values) : values_(std::move(values)) {}

  double draw_uniform() {
    if (next_ >= values_.size()) {
      throw std::out_of_range("scripted source exhausted");
    }
    return values_[next_++];
  }
  UniformPair draw_uniform_pair() {
    const double first = draw_uniform();
    const double second = draw_uniform();
    pair_requests_++;
    return {first, second};
  }
  std::size_t taken() const { return next_; }
  std::size_t pair_requests() const { return pair_requests_; }
  std::size_t remaining() const { return values_.size() - next_; }

 private:
  std::vector<double> values_;
  std::size_t next_ = 0;
  std::size_t pair_requests_ = 0;
};

}  // namespace qrshrink::testing
