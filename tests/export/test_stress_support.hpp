// Problems, calls and comparisons shared by the stress and resource-limit tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "export/qrshrink.h"
#include "samplers/chain_runner.hpp"
#include "samplers/sampler_types.hpp"

namespace qrshrink::testing {

struct Shape {
  Family family;
  int n, p, nsim, thin;
};

// A well-posed problem: an intercept and p - 1 spread-out regressors, response from a fixed
// linear predictor plus noise (thresholded at 0 for the binary family). Own LCG, so the
// data never take uniforms from a library stream.
struct ProblemData {
  Shape shape;
  std::vector<double> y, x;

  ProblemData(const Shape& sh, std::uint32_t salt) : shape(sh) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ salt;
    auto next = [&state]() {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;  // in [-0.5, 0.5)
    };
    const std::size_t n = sh.n > 0 ? static_cast<std::size_t>(sh.n) : 0;
    const std::size_t p = sh.p > 0 ? static_cast<std::size_t>(sh.p) : 0;
    x.assign(n * p, 1.0);
    for (std::size_t j = 1; j < p; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        x[j * n + i] = 4.0 * next();
      }
    }
    y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      double lin = 0.3;
      for (std::size_t j = 1; j < p; ++j) {
        lin += (j % 2 == 0 ? -0.5 : 0.8) * x[j * n + i];
      }
      const double value = lin + 2.0 * next();
      y[i] = sh.family == Family::kBinary ? (value > 0.0 ? 1.0 : 0.0) : value;
    }
  }

  Problem problem() const {
    // tau 0.5, mh_sd 0.1, hyper-parameters 1
    return make_problem(shape.family, shape.n, shape.p, x.data(), y.data(), 0.5, shape.nsim,
                        shape.thin);
  }
};

// Everything one call writes. Vectors are sized as the C contract asks and pre-filled with
// `fill`, so that untouched cells can be recognised.
struct CallOutputs {
  std::vector<double> beta, s, omega, s_shape, s_rate;
  double accept_stat;

  CallOutputs(std::int64_t nrec, std::int64_t p, double fill)
      : beta(static_cast<std::size_t>(nrec * p), fill),
        s(static_cast<std::size_t>(nrec * p), fill),
        omega(static_cast<std::size_t>(nrec * p), fill),
        s_shape(static_cast<std::size_t>(nrec), fill),
        s_rate(static_cast<std::size_t>(nrec), fill),
        accept_stat(fill) {}

  bool all_finite() const {
    for (const auto* v : {&beta, &s, &omega, &s_shape, &s_rate}) {
      for (double d : *v) {
        if (!std::isfinite(d)) {
          return false;
        }
      }
    }
    return std::isfinite(accept_stat);
  }
};

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(const CallOutputs& a, const CallOutputs& b) {
  return same_bits(a.beta, b.beta) && same_bits(a.s, b.s) && same_bits(a.omega, b.omega) &&
         same_bits(a.s_shape, b.s_shape) && same_bits(a.s_rate, b.s_rate) &&
         same_bits(a.accept_stat, b.accept_stat);
}

inline bool same_bits(const ChainDraws& a, const ChainDraws& b) {
  if (a.status != b.status || a.nrec != b.nrec || a.series.size() != b.series.size() ||
      !same_bits(a.accept_stat, b.accept_stat)) {
    return false;
  }
  for (std::size_t k = 0; k < a.series.size(); ++k) {
    if (a.series[k].name != b.series[k].name || !same_bits(a.series[k].values, b.series[k].values)) {
      return false;
    }
  }
  return true;
}

inline CallOutputs outputs_for(const Shape& sh, double fill) {
  return CallOutputs(record_count(sh.nsim, sh.thin), sh.p > 0 ? sh.p : 0, fill);
}

// One call of the exported routine of the problem's family, with the default scalars, into
// outputs sized by outputs_for (allocates nothing itself).
inline void call_routine_into(const ProblemData& d, CallOutputs& out) {
  const Shape& sh = d.shape;
  const double tau = 0.5, mh_sd = 0.1, hyper_a = 1.0, hyper_b = 1.0;
  if (sh.family == Family::kBinary) {
    qrbal_(&sh.n, &sh.p, &sh.nsim, &sh.thin, d.y.data(), &tau, &mh_sd, d.x.data(), &hyper_a,
           &hyper_b, out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(),
           &out.accept_stat, out.omega.data());
  } else {
    vantrel_(&sh.n, &sh.p, &sh.nsim, &sh.thin, d.y.data(), &tau, &mh_sd, d.x.data(), &hyper_a,
             &hyper_b, out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(),
             &out.accept_stat);
  }
}

inline CallOutputs call_routine(const ProblemData& d, double fill = 0.0) {
  CallOutputs out = outputs_for(d.shape, fill);
  call_routine_into(d, out);
  return out;
}

inline std::vector<ChainDraws> run_chains(const ProblemData& d, std::uint32_t seed, int chains,
                                          int threads) {
  RunnerSettings settings;
  settings.threads = threads;
  settings.poll_milliseconds = 1;
  return run_chain_jobs(make_chain_jobs(d.problem(), routines_options(), seed, chains),
                        settings);
}

}  // namespace qrshrink::testing
