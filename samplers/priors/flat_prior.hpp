// No shrinkage: every coefficient has a flat (improper) prior, the baseline the others are
// compared against. The posterior is proper when the design has full column rank.
#pragma once

#include <array>
#include <cstddef>

#include "samplers/priors/prior_interface.hpp"

namespace qrshrink {

class FlatPrior {
 public:
  static constexpr bool kShrinks = false;
  static constexpr std::array<SeriesShape, 0> kSeries{};

  explicit FlatPrior(const PriorContext& /*c*/) {}

  template <class Source>
  void before_coefficients(Source& /*src*/, const PriorStepInputs& /*in*/) {}
  PriorPrecision precision() const { return {nullptr, 0.0}; }
  bool forces_zero(std::size_t /*j*/) const { return false; }
  template <class Source>
  void after_likelihood(Source& /*src*/, const PriorStepInputs& /*in*/) {}
  void record(double* const* /*targets*/, std::size_t /*row*/, std::size_t /*rows*/) const {}
  double log_density(const double* /*beta*/) const { return 0.0; }
};

}  // namespace qrshrink
