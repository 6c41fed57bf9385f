// A small continuous-response fit, run through the C interface or through the sampler on a
// source of the test's own.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "export/qrshrink.h"
#include "kernels/uniform_source.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink::testing {

// A small regression whose every recorded value depends on every uniform drawn.
struct SmallFit {
  int n = 6, p = 2, nsim = 5, thin = 1;
  std::vector<double> y{0.3, -1.2, 2.5, 0.9, -0.4, 1.7};
  std::vector<double> x{1, 1, 1, 1, 1, 1, -0.8, 0.1, 1.9, 0.6, -1.5, 1.1};
  double tau = 0.3, mh_sd = 0.2, hyper_a = 1, hyper_b = 1;

  struct Draws {
    std::vector<double> beta, s, s_shape, s_rate;
    double accept = 0;
    bool operator==(const Draws& o) const {
      auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
      };
      return same(beta, o.beta) && same(s, o.s) && same(s_shape, o.s_shape) &&
             same(s_rate, o.s_rate) && std::memcmp(&accept, &o.accept, 8) == 0;
    }
  };
  Draws blank() const {
    const std::size_t rows = static_cast<std::size_t>(nsim / thin);
    return {std::vector<double>(rows * p), std::vector<double>(rows * p),
            std::vector<double>(rows), std::vector<double>(rows), 0};
  }
  // Through the C interface, of the linked library or of another loaded copy.
  Draws exported(decltype(&vantrel_) routine = &vantrel_) const {
    Draws d = blank();
    exported_into(d, routine);
    return d;
  }
  // The same into storage sized by blank().
  void exported_into(Draws& d, decltype(&vantrel_) routine = &vantrel_) const {
    routine(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
            d.beta.data(), d.s.data(), d.s_shape.data(), d.s_rate.data(), &d.accept);
  }
  // The same sampler drawing from `src`.
  Draws from(ChainSource& src) const {
    Draws d = blank();
    Problem prob = make_problem(Family::kContinuous, n, p, x.data(), y.data(), tau, nsim, thin);
    prob.mh_sd = mh_sd;
    prob.hyper_a = hyper_a;
    prob.hyper_b = hyper_b;
    RoutinesOutputs outputs;
    outputs.beta = d.beta.data();
    outputs.s = d.s.data();
    outputs.s_shape = d.s_shape.data();
    outputs.s_rate = d.s_rate.data();
    outputs.accept_stat = &d.accept;
    const DrawTargets out = outputs.targets();
    EXPECT_EQ(run_sampler(src, prob, routines_options(), out), RunStatus::kCompleted);
    return d;
  }
};

}  // namespace qrshrink::testing
