// The vector kernels of the sweep against plain scalar loops written the way the sweep is
// specified. The exact kernels must agree bit for bit, on the baseline instruction set and on
// AVX2 alike (a kernel that reorders one addition, contracts a multiply-add or drops a row of
// the remainder fails); the incremental kernel must give the same bits on both instruction sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "samplers/sweep_kernels.hpp"

namespace qrshrink::detail {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Inputs {
  std::size_t n, p;
  std::vector<double> x, beta, prefix, y, two_v, v;
};

// Values of mixed magnitude, so that a reordered sum rounds differently; optionally a few
// signed zeros and infinities.
Inputs make_inputs(std::size_t n, std::size_t p, bool specials, std::uint64_t seed) {
  std::mt19937_64 eng(seed);
  std::normal_distribution<double> normal;
  auto value = [&] { return normal(eng) * std::exp2(static_cast<int>(eng() % 40) - 20); };
  Inputs in{n, p, {}, {}, {}, {}, {}, {}};
  for (std::size_t k = 0; k < n * p; ++k) in.x.push_back(value());
  for (std::size_t k = 0; k < p; ++k) in.beta.push_back(value());
  for (std::size_t i = 0; i < n; ++i) {
    in.prefix.push_back(value());
    in.y.push_back(value());
    const double v = std::fabs(value()) + 1e-3;
    in.v.push_back(v);
    in.two_v.push_back(2.0 * v);
  }
  if (specials && n > 3 && p > 1) {
    in.prefix[0] = -0.0;
    in.x[0] = -0.0;
    in.x[n + 1] = std::numeric_limits<double>::infinity();
    in.y[2] = -std::numeric_limits<double>::infinity();
  }
  return in;
}

// The coefficient step's sums as written: the prefix takes the previous column, the partial
// predictor adds the later columns in order, and the sums over i go one term at a time.
CoefficientScore scalar_exact(const Inputs& in, std::size_t j, double added_b,
                              std::vector<double>& prefix, double theta) {
  const double* xj = in.x.data() + j * in.n;
  double sxx = 0.0, t = 0.0;
  for (std::size_t i = 0; i < in.n; ++i) {
    if (j > 0) prefix[i] = prefix[i] + in.x[(j - 1) * in.n + i] * added_b;
    double partial = prefix[i];
    for (std::size_t k = j + 1; k < in.p; ++k) partial = partial + in.x[k * in.n + i] * in.beta[k];
    sxx = sxx + (xj[i] * xj[i]) / in.two_v[i];
    t = t + (xj[i] / in.two_v[i]) * ((in.y[i] - partial) - in.v[i] * theta);
  }
  return {sxx, t};
}

struct Shape {
  std::size_t n, p;
  bool specials;
};

const std::vector<Shape> kShapes = {
    {0, 3, false},  {1, 1, false},  {5, 2, false},   {15, 4, false},  {16, 3, false},
    {17, 5, true},  {31, 7, false}, {32, 2, true},   {33, 9, false},  {100, 12, true},
    {257, 6, false}};

TEST(SweepKernels, ExactScoreMatchesTheScalarSumsOnEveryInstructionSet) {
  using Kernel = CoefficientScore (*)(const ExactScoreInput&);
  std::vector<std::pair<std::string, Kernel>> kernels = {{"baseline", exact_score_generic}};
#if QRSHRINK_AVX2_CLONES
  if (cpu_has_avx2()) kernels.emplace_back("avx2", exact_score_avx2);
#endif
  const double theta = 0.4, added_b = -1.375;
  for (const Shape& s : kShapes) {
    const Inputs in = make_inputs(s.n, s.p, s.specials, 11 + s.n * 7 + s.p);
    for (std::size_t j = 0; j < s.p; ++j) {
      std::vector<double> expected_prefix = in.prefix;
      const CoefficientScore expected = scalar_exact(in, j, added_b, expected_prefix, theta);
      for (const auto& [name, kernel] : kernels) {
        SCOPED_TRACE(name + " n=" + std::to_string(s.n) + " p=" + std::to_string(s.p) +
                     " j=" + std::to_string(j));
        std::vector<double> prefix = in.prefix;
        const double* added = j > 0 ? in.x.data() + (j - 1) * s.n : nullptr;
        const CoefficientScore got =
            kernel({in.x.data(), s.n, s.p, j, in.beta.data(), prefix.data(), added, added_b,
                    in.y.data(), in.two_v.data(), in.v.data(), theta});
        EXPECT_TRUE(same_bits(got.sxx, expected.sxx)) << got.sxx << " vs " << expected.sxx;
        EXPECT_TRUE(same_bits(got.t, expected.t)) << got.t << " vs " << expected.t;
        EXPECT_TRUE(same_bits(prefix, expected_prefix));
      }
    }
  }
}

TEST(SweepKernels, LinearPredictorSumsColumnsInOrderOnEveryInstructionSet) {
  using Kernel = void (*)(const double*, std::size_t, std::size_t, const double*, double*);
  std::vector<std::pair<std::string, Kernel>> kernels = {{"baseline", linear_predictor_generic}};
#if QRSHRINK_AVX2_CLONES
  if (cpu_has_avx2()) kernels.emplace_back("avx2", linear_predictor_avx2);
#endif
  for (const Shape& s : kShapes) {
    const Inputs in = make_inputs(s.n, s.p, s.specials, 5 + s.n + s.p);
    std::vector<double> expected(s.n);
    for (std::size_t i = 0; i < s.n; ++i) {
      double f = 0.0;
      for (std::size_t k = 0; k < s.p; ++k) f = f + in.x[k * s.n + i] * in.beta[k];
      expected[i] = f;
    }
    for (const auto& [name, kernel] : kernels) {
      SCOPED_TRACE(name + " n=" + std::to_string(s.n) + " p=" + std::to_string(s.p));
      std::vector<double> got(s.n, 42.0);
      kernel(in.x.data(), s.n, s.p, in.beta.data(), got.data());
      EXPECT_TRUE(same_bits(got, expected));
    }
  }
}

TEST(SweepKernels, IncrementalScoreIsTheSameOnEveryInstructionSetAndCloseToTheScalarSums) {
  for (const Shape& s : kShapes) {
    if (s.specials) continue;  // the comparison with the scalar sums needs finite values
    const Inputs in = make_inputs(s.n, s.p, false, 3 + s.n + s.p);
    std::vector<double> weight(s.n);
    for (std::size_t i = 0; i < s.n; ++i) weight[i] = 1.0 / in.two_v[i];
    const std::size_t j = s.p - 1;
    const double* xj = in.x.data() + j * s.n;
    const double* removed = j > 0 ? in.x.data() + (j - 1) * s.n : nullptr;
    const double amount = 0.75;
    SCOPED_TRACE("n=" + std::to_string(s.n) + " p=" + std::to_string(s.p));

    std::vector<double> resid = in.prefix;
    const CoefficientScore base = incremental_score_generic(
        {xj, s.n, resid.data(), removed, amount, weight.data()});
#if QRSHRINK_AVX2_CLONES
    if (cpu_has_avx2()) {
      std::vector<double> resid_avx2 = in.prefix;
      const CoefficientScore wide = incremental_score_avx2(
          {xj, s.n, resid_avx2.data(), removed, amount, weight.data()});
      EXPECT_TRUE(same_bits(wide.sxx, base.sxx));
      EXPECT_TRUE(same_bits(wide.t, base.t));
      EXPECT_TRUE(same_bits(resid_avx2, resid));
    }
#endif
    double sxx = 0.0, t = 0.0, sxx_abs = 0.0, t_abs = 0.0;
    for (std::size_t i = 0; i < s.n; ++i) {
      const double r = removed != nullptr ? in.prefix[i] - removed[i] * amount : in.prefix[i];
      EXPECT_EQ(resid[i], r);
      const double sq = xj[i] * weight[i] * xj[i];
      const double term = xj[i] * weight[i] * r;
      sxx += sq;
      t += term;
      sxx_abs += std::fabs(sq);
      t_abs += std::fabs(term);
    }
    // Reassociation moves a sum by a few roundings of its largest terms, no more.
    EXPECT_LE(std::fabs(base.sxx - sxx), 1e-14 * sxx_abs);
    EXPECT_LE(std::fabs(base.t - t), 1e-14 * t_abs);
  }
}

}  // namespace
}  // namespace qrshrink::detail
