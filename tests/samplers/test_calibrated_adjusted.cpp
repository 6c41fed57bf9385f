// The interval summaries behind the calibrated sampler's adjusted intervals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"

namespace qrshrink {
namespace {

TEST(CalibratedAdjusted, NormalQuantileMatchesBoost) {
  const boost::math::normal_distribution<double> normal;
  for (double prob : {1e-12, 1e-6, 0.001, 0.025, 0.3, 0.5, 0.7, 0.975, 0.999999}) {
    const double expected = boost::math::quantile(normal, prob);
    EXPECT_NEAR(normal_quantile(prob), expected, 1e-12 * std::max(1.0, std::fabs(expected)))
        << prob;
  }
}

// Equal-tailed intervals interpolate as R's quantile(type = 7) and skip the burn-in rows.
TEST(CalibratedAdjusted, QuantileIntervalsSkipBurnInAndInterpolate) {
  std::vector<double> values(2 * 111);
  for (int r = 0; r < 111; ++r) {
    values[r] = r < 10 ? 1e6 : r - 9;            // burn-in rows, then 1 .. 101
    values[111 + r] = r < 10 ? -1e6 : -(r - 9);  // then -1 .. -101
  }
  const CoefficientDraws draws{values.data(), 111, 2, 10};
  const auto iv = quantile_intervals(draws, 0.95);
  EXPECT_NEAR(iv[0].lower, 3.5, 1e-12);
  EXPECT_NEAR(iv[0].upper, 98.5, 1e-12);
  EXPECT_NEAR(iv[1].lower, -98.5, 1e-12);
  EXPECT_NEAR(iv[1].upper, -3.5, 1e-12);
}

// Draws whose sample covariance is exactly c (tau (1 - tau) sigma^2 X'X)^-1: with c = 1 that is
// the asymmetric-Laplace posterior with the errors it assumes, which the adjustment must leave
// as it is; the adjustment is quadratic in the posterior covariance, so c = 2 gives 4 (X'X ...)^-1.
// Would catch a missing tau (1 - tau), sigma in place of sigma^2, a missing or misplaced X'X.
TEST(CalibratedAdjusted, AdjustmentLeavesTheAsymmetricLaplacePosteriorAlone) {
  const int n = 60, p = 3, rows = 400;
  const double tau = 0.3, sigma = 2.5;
  ChainSource src(5);
  std::vector<double> x(n * p, 1.0);
  for (int i = n; i < n * p; ++i) x[i] = draw_normal(src);
  // Target covariance T = (zeta sigma^2 X'X)^-1 through the Cholesky factor of X'X.
  double xtx[p][p] = {};
  for (int j = 0; j < p; ++j)
    for (int k = 0; k < p; ++k)
      for (int i = 0; i < n; ++i) xtx[j][k] += x[j * n + i] * x[k * n + i];
  double l[p][p] = {};  // X'X = L L'
  for (int j = 0; j < p; ++j) {
    for (int k = 0; k <= j; ++k) {
      double s = xtx[j][k];
      for (int m = 0; m < k; ++m) s -= l[j][m] * l[k][m];
      l[j][k] = j == k ? std::sqrt(s) : s / l[k][k];
    }
  }
  // Rows of white noise with zero mean and identity sample covariance (Gram-Schmidt).
  std::vector<std::vector<double>> w(p, std::vector<double>(rows));
  for (int j = 0; j < p; ++j) {
    for (double& v : w[j]) v = draw_normal(src);
    double mean = 0.0;
    for (double v : w[j]) mean += v / rows;
    for (double& v : w[j]) v -= mean;
    for (int k = 0; k < j; ++k) {
      double dot = 0.0;
      for (int r = 0; r < rows; ++r) dot += w[j][r] * w[k][r];
      for (int r = 0; r < rows; ++r) w[j][r] -= dot / (rows - 1) * w[k][r];
    }
    double norm = 0.0;
    for (double v : w[j]) norm += v * v;
    for (double& v : w[j]) v *= std::sqrt((rows - 1) / norm);
  }
  const double zeta = tau * (1.0 - tau);
  for (double c : {1.0, 2.0}) {
    SCOPED_TRACE(c);
    // beta = sqrt(c / (zeta sigma^2)) L'^-1 w has covariance c (zeta sigma^2 L L')^-1.
    std::vector<double> draws(rows * p);
    for (int r = 0; r < rows; ++r) {
      double b[p];
      for (int j = p - 1; j >= 0; --j) {
        double s = w[j][r];
        for (int k = j + 1; k < p; ++k) s -= l[k][j] * b[k];
        b[j] = s / l[j][j];
      }
      for (int j = 0; j < p; ++j) draws[j * rows + r] = std::sqrt(c / zeta) / sigma * b[j] + 1.0;
    }
    const CoefficientDraws d{draws.data(), rows, p, 0};
    const FittedData data{x.data(), nullptr, n};
    const std::vector<double> s = posterior_covariance(d);
    const std::vector<double> adj = adjusted_covariance(d, data, tau, sigma);
    for (int k = 0; k < p * p; ++k) {
      EXPECT_NEAR(adj[k], c * s[k], 1e-9 * std::fabs(s[0])) << k;
    }
  }
}

}  // namespace
}  // namespace qrshrink
