// Shapes, settings and data on which the production routines are compared with the literal
// reference, plus the output buffers both write into. Shared by the sampler-level comparison
// (per-chain source, exact engine state) and the C-interface one (process-wide source).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qrshrink::testing {

enum class Data {
  kRegression,  // intercept plus standardised columns, about half the coefficients zero
  kInfResponse, // continuous: one response is +inf, so every coefficient draw is NaN
  kInfColumn,   // one design element +inf: binary stops once its latent weight turns NaN
  kNaNColumn,   // one design element NaN: binary stops in the first sweep
};

struct IdentityCase {
  std::string name;
  bool binary;
  int n, p, nsim, thin;
  double tau, mh_sd, hyper_a, hyper_b;
  Data data = Data::kRegression;
  std::uint32_t seed = 20240611u;
};

struct CaseData {
  std::vector<double> x, y;
};

// Deterministic data with its own engine, independent of the samplers' stream. Responses of a
// binary case are 0 or 1 with both present; continuous ones are linear with Laplace-ish noise.
inline CaseData make_data(const IdentityCase& c) {
  const std::size_t n = c.n > 0 ? static_cast<std::size_t>(c.n) : 0;
  const std::size_t p = c.p > 0 ? static_cast<std::size_t>(c.p) : 0;
  std::mt19937_64 eng(c.seed ^ 0x9e3779b97f4a7c15ull);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> expo(1.0);
  CaseData d;
  d.x.resize(n * p);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t i = 0; i < n; ++i) d.x[j * n + i] = j == 0 ? 1.0 : normal(eng);
  }
  d.y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double coef = (j % 2 == 0) ? 0.0 : 1.5 / static_cast<double>(j);
      eta += d.x[j * n + i] * coef;
    }
    const double noise = expo(eng) - expo(eng);
    d.y[i] = c.binary ? ((eta + noise > 0.0 || i == 0) && i != 1 ? 1.0 : 0.0) : eta + noise;
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (n > 0) {
    if (c.data == Data::kInfResponse) d.y[n / 2] = inf;
    if (c.data == Data::kInfColumn && p > 0) d.x[(p - 1) * n + n / 2] = inf;
    if (c.data == Data::kNaNColumn && p > 0) d.x[(p - 1) * n + n / 2] = std::nan("");
  }
  return d;
}

inline std::vector<IdentityCase> identity_cases() {
  std::vector<IdentityCase> cases;
  for (bool binary : {false, true}) {
    const std::string fam = binary ? "binary_" : "continuous_";
    auto add = [&](IdentityCase c) {
      c.name = fam + c.name;
      c.binary = binary;
      cases.push_back(c);
    };
    //   name                 bin   n    p  nsim thin  tau  mh_sd hyper_a hyper_b
    add({"empty", false, 0, 0, 60, 1, 0.5, 0.3, 1.0, 1.0});
    add({"no_observations", false, 0, 3, 60, 1, 0.5, 0.3, 1.0, 1.0});
    add({"one_by_one", false, 1, 1, 200, 1, 0.5, 0.3, 1.0, 1.0});
    add({"no_coefficients", false, 300, 0, 100, 3, 0.1, 0.3, 1.0, 1.0});
    add({"one_coefficient", false, 300, 1, 200, 1, 0.1, 0.3, 1.0, 1.0});
    add({"two_coefficients", false, 300, 2, 200, 3, 0.9, 0.3, 1.0, 1.0});
    add({"ten_median", false, 200, 10, 300, 1, 0.5, 0.3, 1.0, 1.0});
    add({"ten_low_thin3", false, 200, 10, 300, 3, 0.1, 0.3, 1.0, 1.0});
    add({"ten_high_fixed_proposals", false, 200, 10, 300, 1, 0.9, 0.0, 1.0, 1.0});
    add({"ten_thin_beyond_nsim", false, 200, 10, 150, 200, 0.5, 0.3, 1.0, 1.0});
    add({"vague_hyper", false, 150, 4, 200, 1, 0.25, 0.5, 0.1, 10.0});
    add({"tight_hyper", false, 150, 4, 200, 2, 0.75, 0.5, 5.0, 0.01});
    // A huge prior precision shrinks beta to nothing, so even the binary threshold (omega > 1e10)
    // zeroes coefficients.
    add({"huge_hyper_a", false, 40, 3, 300, 1, 0.5, 0.3, 1e7, 1.0});
    // (p + hyper_a) + 0.5 and p + (hyper_a + 0.5) round apart for this hyper_a and p = 4.
    add({"rounding_hyper_a", false, 60, 4, 100, 1, 0.5, 0.3, 0.7427624632738977, 1.0});
    add({"wide_proposals", false, 100, 3, 200, 1, 0.5, 3.0, 1.0, 1.0});
    add({"tau_zero", false, 100, 3, 100, 1, 0.0, 0.3, 1.0, 1.0});
    // Negative counts: storage and loops clamp, the gamma shapes use the value as passed.
    add({"negative_n_drawable", false, -1, 2, 50, 1, 0.5, 0.3, 2.0, 1.0});
    add({"negative_n_undrawable", false, -3, 2, 50, 1, 0.5, 0.3, 1.0, 1.0});
    add({"negative_p", false, 40, -1, 50, 1, 0.5, 0.3, 2.0, 1.0});
    add({"nan_hyper_a", false, 40, 2, 20, 1, 0.5, 0.3, std::nan(""), 1.0});
    // A NaN proposal is accepted, s_shape turns NaN and the next sweep's shapes are undrawable:
    // with p = 0 no s is drawn, so the call only stops at the s_rate draw.
    add({"nan_proposal_sd", false, 20, 3, 10, 1, 0.5, std::nan(""), 1.0, 1.0});
    add({"nan_proposal_sd_no_coefficients", false, 20, 0, 10, 1, 0.5, std::nan(""), 1.0, 1.0});
    // psi turns infinite in the first sweep, so every later coefficient draw is NaN and falls
    // back to its first-sweep value (the binary sampler then stops when its weights turn NaN).
    add({"infinite_hyper_b", false, 40, 4, 30, 1, 0.5, 0.3, 1.0, HUGE_VAL});
    IdentityCase inf_y{"inf_response", false, 30, 3, 40, 3, 0.5, 0.3, 1.0, 1.0};
    inf_y.data = Data::kInfResponse;
    add(inf_y);
    IdentityCase inf_x{"inf_design", false, 30, 3, 40, 1, 0.5, 0.3, 1.0, 1.0};
    inf_x.data = Data::kInfColumn;
    add(inf_x);
    IdentityCase nan_x{"nan_design", false, 30, 3, 40, 1, 0.5, 0.3, 1.0, 1.0};
    nan_x.data = Data::kNaNColumn;
    add(nan_x);
  }
  return cases;
}

inline std::int64_t rows_of(int nsim, int thin) {
  return (nsim > 0 && thin > 0) ? nsim / thin : 0;
}

// Output arrays of one call, sentinel-filled, with slack past nrec rows to catch overruns.
struct Draws {
  static constexpr std::int64_t kSlack = 7;
  static double sentinel() { return -12345.678; }

  std::int64_t nrec = 0;
  std::vector<double> beta, s, s_shape, s_rate, omega;
  double accept = sentinel();

  Draws(std::int64_t rows, int p) : nrec(rows) {
    const std::int64_t pp = p > 0 ? p : 0;
    const std::size_t mat = static_cast<std::size_t>(rows * pp + kSlack);
    const std::size_t vec = static_cast<std::size_t>(rows + kSlack);
    beta.assign(mat, sentinel());
    s.assign(mat, sentinel());
    omega.assign(mat, sentinel());
    s_shape.assign(vec, sentinel());
    s_rate.assign(vec, sentinel());
  }
};

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Equal bit patterns, except that any NaN matches any NaN (payloads are not part of the result).
inline bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

// Index of the first element where the two arrays differ, or -1.
inline std::int64_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!same_value(a[k], b[k])) return static_cast<std::int64_t>(k);
  }
  return -1;
}

// Every output of two runs agrees bit for bit (NaN matching NaN).
inline void expect_same_draws(const Draws& want, const Draws& got) {
  EXPECT_EQ(first_difference(want.beta, got.beta), -1) << "beta";
  EXPECT_EQ(first_difference(want.s, got.s), -1) << "s";
  EXPECT_EQ(first_difference(want.s_shape, got.s_shape), -1) << "s_shape";
  EXPECT_EQ(first_difference(want.s_rate, got.s_rate), -1) << "s_rate";
  EXPECT_EQ(first_difference(want.omega, got.omega), -1) << "omega";
  EXPECT_TRUE(same_value(want.accept, got.accept)) << want.accept << " vs " << got.accept;
}

}  // namespace qrshrink::testing
