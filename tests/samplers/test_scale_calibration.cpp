// The robust precision the calibrated sampler can hold sigma at: the quantile-regression fit
// it comes from, and the estimate itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "samplers/scale_calibration.hpp"

namespace qrshrink {
namespace {

double check_loss(double r, double tau) { return r < 0.0 ? (tau - 1.0) * r : tau * r; }

double objective(const std::vector<double>& x, const std::vector<double>& y, double tau,
                 double b0, double b1) {
  const std::size_t n = y.size();
  double q = 0.0;
  for (std::size_t i = 0; i < n; ++i) q += check_loss(y[i] - b0 - b1 * x[n + i], tau);
  return q;
}

// With an intercept and one covariate a minimiser of the check loss passes through two
// observations, so the smallest objective over every line through two of them is the minimum.
double vertex_minimum(const std::vector<double>& x, const std::vector<double>& y, double tau) {
  const std::size_t n = y.size();
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = i + 1; k < n; ++k) {
      const double b1 = (y[k] - y[i]) / (x[n + k] - x[n + i]);
      best = std::min(best, objective(x, y, tau, y[i] - b1 * x[n + i], b1));
    }
  }
  return best;
}

// Would catch a majoriser with the wrong linear term (a fit of another quantile), a weight that
// lets a gross error pull the line, or an iteration stopped far from the minimum: each leaves
// the objective above the exact minimum by far more than the tolerance (the iteration stops
// once the objective moves by less than 1e-7 of itself; it is then within about 1e-6).
TEST(ScaleCalibration, QuantileFitReachesTheExactMinimum) {
  struct Case {
    const char* name;
    double tau;
    int outliers;  // responses replaced by 1e9
  };
  const Case cases[] = {{"median", 0.5, 0}, {"tau 0.2", 0.2, 0}, {"tau 0.9", 0.9, 0},
                        {"median, two gross errors", 0.5, 2}, {"tau 0.9, one gross error", 0.9, 1}};
  std::mt19937_64 g(11);
  std::normal_distribution<double> normal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = 40;
    std::vector<double> x(2 * n, 1.0), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[n + i] = normal(g);
      y[i] = 2.0 - 0.7 * x[n + i] + normal(g);
    }
    for (int k = 0; k < c.outliers; ++k) y[static_cast<std::size_t>(k)] = 1e9;
    const QuantileFit fit = fit_quantile_regression(x.data(), n, 2, y.data(), c.tau);
    ASSERT_TRUE(fit.converged);
    const double best = vertex_minimum(x, y, c.tau);
    const double reached = objective(x, y, c.tau, fit.beta[0], fit.beta[1]);
    EXPECT_LE(reached, best * (1.0 + 1e-5));
    EXPECT_LT(fit.iterations, 1000);
    EXPECT_NEAR(fit.beta[1], -0.7, 0.6);
    // The residuals are the fit's own.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(fit.residuals[i] + fit.beta[0] + fit.beta[1] * x[n + i], y[i],
                  1e-12 * (1.0 + std::abs(y[i])));
    }
  }
}

// Would catch an iteration that does not settle on designs of ordinary size (a stop on the
// plain objective or on the residuals' last digits never came within 1000 iterations at 2000
// rows, and sigma silently fell back to being drawn): correlated columns, t3 errors.
TEST(ScaleCalibration, QuantileFitSettlesOnLargerDesigns) {
  struct Case {
    std::size_t n, p;
    double tau;
  };
  const Case cases[] = {{2000, 11, 0.5}, {2000, 11, 0.9}, {500, 40, 0.25}};
  std::mt19937_64 g(23);
  std::normal_distribution<double> normal;
  std::student_t_distribution<double> t3(3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " x " << c.p << ", tau " << c.tau);
    std::vector<double> x(c.n * c.p, 1.0), y(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      double previous = normal(g);
      y[i] = 1.0 + t3(g);
      for (std::size_t j = 1; j < c.p; ++j) {
        previous = 0.8 * previous + 0.6 * normal(g);
        x[j * c.n + i] = previous;
        y[i] += (j % 3 == 1 ? 0.5 : 0.0) * previous;
      }
    }
    const QuantileFit fit = fit_quantile_regression(x.data(), c.n, c.p, y.data(), c.tau);
    EXPECT_TRUE(fit.converged) << fit.iterations << " iterations";
    EXPECT_TRUE(std::isfinite(calibrated_sigma(x.data(), c.n, c.p, y.data(), c.tau)));
  }
}

// Asymmetric-Laplace errors of precision sigma0 at tau: sigma0 * rho_tau(e) is Exp(1).
std::vector<double> ald_errors(std::size_t n, double tau, double sigma0, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> e(n);
  for (double& v : e) {
    const double u = unif(g);
    v = u < tau ? std::log(u / tau) / ((1.0 - tau) * sigma0)
                : -std::log((1.0 - u) / (1.0 - tau)) / (tau * sigma0);
  }
  return e;
}

// Would catch an estimate that is not consistent for the asymmetric-Laplace precision (a wrong
// consistency factor, the median or a mean of absolute residuals in place of the check losses'
// mean) and one that a few gross errors move (no rows skipped, or a cut from a non-robust
// scale): 5% of the responses at 1e12 leave it within 5%, while n / sum rho_tau, the precision
// sigma's conditional is centred on, falls by ten orders of magnitude.
TEST(ScaleCalibration, PrecisionIsConsistentAndUnmovedByGrossErrors) {
  const double sigma0 = 2.5;
  for (double tau : {0.5, 0.85}) {
    SCOPED_TRACE(tau);
    const std::size_t n = 4000, p = 3;
    std::mt19937_64 g(5);
    std::normal_distribution<double> normal;
    std::vector<double> x(p * n, 1.0), y(n);
    const std::vector<double> e = ald_errors(n, tau, sigma0, 17);
    for (std::size_t i = 0; i < n; ++i) {
      x[n + i] = normal(g);
      x[2 * n + i] = normal(g);
      y[i] = 1.0 + x[n + i] - 0.5 * x[2 * n + i] + e[i];
    }
    const double clean = calibrated_sigma(x.data(), n, p, y.data(), tau);
    EXPECT_NEAR(clean / sigma0, 1.0, 0.04);
    for (std::size_t i = 0; i < n / 20; ++i) y[i * 20] = 1e12;
    const double dirty = calibrated_sigma(x.data(), n, p, y.data(), tau);
    EXPECT_NEAR(dirty / sigma0, 1.0, 0.05);
    const QuantileFit fit = fit_quantile_regression(x.data(), n, p, y.data(), tau);
    double total = 0.0;
    for (double r : fit.residuals) total += check_loss(r, tau);
    EXPECT_LT(static_cast<double>(n) / total, 1e-8 * sigma0);
  }
}

// Where the data give no precision the caller draws sigma instead, so NaN must come back; and
// the interpolated residuals are the ones left out (a hand-worked case).
TEST(ScaleCalibration, NoPrecisionWithoutEnoughInformativeResiduals) {
  const double nan_check = calibrated_sigma(nullptr, 3, 2, nullptr, 0.5);
  EXPECT_TRUE(std::isnan(nan_check)) << "fewer than 2 p observations";
  // Fewer than five residuals left once the p interpolated ones are removed.
  EXPECT_TRUE(std::isnan(skipped_mean_precision({0.0, 0.0, 1.0, -2.0, 3.0, 1.5}, 2, 0.5)));
  EXPECT_FALSE(std::isnan(skipped_mean_precision({0.0, 0.0, 1.0, -2.0, 3.0, 1.5, 2.0}, 2, 0.5)));
  // More than half of the residuals 0 (a response fitted exactly almost everywhere).
  EXPECT_TRUE(std::isnan(skipped_mean_precision({0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 2.0}, 0, 0.5)));
  // An exact fit: every residual 0.
  const std::size_t n = 10;
  std::vector<double> x(2 * n, 1.0), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[n + i] = static_cast<double>(i);
    y[i] = 3.0 + 2.0 * x[n + i];
  }
  EXPECT_TRUE(std::isnan(calibrated_sigma(x.data(), n, 2, y.data(), 0.5)));
  // The value itself on a case worked by hand: losses at tau 0.5 of the residuals other than
  // the two nearest 0 are 0.5, 1, 1.5, 0.75, 1 and 50 (median 1); 50 is skipped, so five rows
  // over a total of 4.75, times E[X | X <= 20 ln 2] for X ~ Exp(1).
  const double tail = std::pow(2.0, -20.0);
  const double consistency = 1.0 - 20.0 * std::log(2.0) * tail / (1.0 - tail);
  EXPECT_DOUBLE_EQ(skipped_mean_precision({0.0, 0.1, 1.0, -2.0, 3.0, 1.5, 2.0, 100.0}, 2, 0.5),
                   consistency * 5.0 / 4.75);
}

}  // namespace
}  // namespace qrshrink
