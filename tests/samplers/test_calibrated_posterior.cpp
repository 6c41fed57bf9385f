// With every coefficient unpenalised the calibrated continuous chain samples a posterior that
// can be computed directly: flat prior on beta, Gamma(a, b) on sigma, asymmetric-Laplace
// likelihood zeta sigma exp(-sigma rho_tau(r)). Integrating sigma out,
// p(beta | y) is proportional to (sum_i rho_tau(y_i - x_i'beta) + b)^-(n + a).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"
#include "support/posterior_quadrature.hpp"

namespace qrshrink {
namespace {

double check_loss(double r, double tau) { return r >= 0.0 ? tau * r : (tau - 1.0) * r; }

// Posterior moments of (intercept, slope) by quadrature on a grid around the data's scale.
std::array<double, 4> grid_moments(const std::vector<double>& x, const std::vector<double>& y,
                                   double tau, double a, double b) {
  const int n = static_cast<int>(y.size());
  return testing::grid_moments(
      [&](double b0, double b1) {
        double q = b;
        for (int i = 0; i < n; ++i) q += check_loss(y[i] - b0 - b1 * x[n + i], tau);
        return -(n + a) * std::log(q);
      },
      -4.0, 6.0, 400);
}

// Would catch any fault in the likelihood blocks of the calibrated sweep (weights, coefficients,
// sigma and their interplay through the incremental residual or the block draw's weights and
// working responses) and a flat-prior column that still picks up prior precision: a wrong law
// shifts the mean or the spread by many standard errors.
TEST(CalibratedPosterior, UnpenalisedChainMatchesTheDirectPosterior) {
  const int n = 25;
  const double a = 1.0, b = 1.0;
  for (const CoefficientAlgorithm algorithm :
       {CoefficientAlgorithm::kIncremental, CoefficientAlgorithm::kBlock}) {
    for (double tau : {0.3, 0.85}) {
      SCOPED_TRACE(::testing::Message() << "tau " << tau << ", block "
                                        << (algorithm == CoefficientAlgorithm::kBlock));
      ChainSource src(static_cast<std::uint64_t>(1000 * tau));
      std::vector<double> x(2 * n, 1.0), y(n);
      for (int i = 0; i < n; ++i) {
        x[n + i] = draw_normal(src);
        y[i] = 1.0 + 0.8 * x[n + i] + draw_normal(src);
      }
      ChainJob job;
      job.problem = make_problem(Family::kContinuous, n, 2, x.data(), y.data(), tau, 60000);
      job.problem.hyper_a = a;
      job.problem.hyper_b = b;
      job.options = calibrated_options();
      job.options.algorithm = algorithm;
      job.unpenalised = {1, 1};
      job.engine_seed = 17;
      const ChainDraws run = run_chain_jobs({job}, RunnerSettings{}).front();
      ASSERT_EQ(run.status, RunStatus::kCompleted);
      const std::array<double, 4> truth = grid_moments(x, y, tau, a, b);
      const std::size_t burn = 2000, kept = static_cast<std::size_t>(run.nrec) - burn;
      for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const double* c = run.find("beta")->values.data() + j * run.nrec + burn;
        const auto m1 = testing::segment_mean(c, kept, 40, [](double v) { return v; });
        const auto m2 = testing::segment_mean(c, kept, 40, [](double v) { return v * v; });
        EXPECT_NEAR(m1.mean, truth[j], 4.5 * m1.se);
        EXPECT_NEAR(m2.mean, truth[2 + j], 4.5 * m2.se);
      }
    }
  }
}

}  // namespace
}  // namespace qrshrink

namespace qrshrink {
namespace {

// Log posterior of (b0, b1) for a likelihood with sigma held at `sigma` or drawn (sigma <= 0:
// Gamma(a, b) prior, integrated out by quadrature on a log grid), observation-level precisions
// with `df` degrees of freedom (0: none) integrated out. With lambda_i ~ Gamma(df/2, df/2),
// E[lambda zeta sigma exp(-lambda sigma rho)] = zeta sigma (1 + 2 sigma rho / df)^-(df/2 + 1).
double robust_log_posterior(const std::vector<double>& x, const std::vector<double>& y,
                            double tau, double sigma, double df, double a, double b, double b0,
                            double b1) {
  const int n = static_cast<int>(y.size());
  std::vector<double> loss(n);
  for (int i = 0; i < n; ++i) loss[i] = check_loss(y[i] - b0 - b1 * x[n + i], tau);
  const auto log_likelihood = [&](double s) {
    double sum = n * std::log(s);
    for (int i = 0; i < n; ++i) {
      sum -= df > 0.0 ? (0.5 * df + 1.0) * std::log1p(2.0 * s * loss[i] / df) : s * loss[i];
    }
    return sum;
  };
  if (sigma > 0.0) return log_likelihood(sigma);
  constexpr int kSteps = 150;
  const double lo = std::log(0.02), hi = std::log(60.0), h = (hi - lo) / kSteps;
  std::vector<double> terms(kSteps);
  double top = -INFINITY;
  for (int k = 0; k < kSteps; ++k) {
    const double s = std::exp(lo + (k + 0.5) * h);
    // Gamma(a, b) density in sigma times the Jacobian d sigma = sigma d log sigma.
    terms[k] = a * std::log(s) - b * s + log_likelihood(s);
    top = std::max(top, terms[k]);
  }
  double total = 0.0;
  for (double t : terms) total += std::exp(t - top);
  return top + std::log(total);
}

// Would catch a fault in the held-sigma path (sigma redrawn, or a start value other than the
// held one) and in the observation-level precisions: the gamma conditional of lambda_i (its
// shape, its rate with or without sigma or the check loss), the weights' inverse-Gaussian shape
// without lambda_i, lambda_i left out of any coefficient algorithm's weights or of the
// incremental score's theta term, or of the sigma step's rate. Each shifts a mean or second
// moment by many batch standard errors. Small n, tau 0.3, every coefficient unpenalised.
TEST(CalibratedPosterior, HeldSigmaAndObservationPrecisionsMatchTheDirectPosterior) {
  const int n = 25;
  const double tau = 0.3, a = 1.0, b = 1.0, held = 1.7, df = 3.0;
  ChainSource data_src(300);
  std::vector<double> x(2 * n, 1.0), y(n);
  for (int i = 0; i < n; ++i) {
    x[n + i] = draw_normal(data_src);
    y[i] = 1.0 + 0.8 * x[n + i] + draw_normal(data_src);
  }
  struct Case {
    const char* name;
    bool hold;
    double df;
    CoefficientAlgorithm algorithm;
  };
  const Case cases[] = {
      {"held sigma, incremental", true, 0.0, CoefficientAlgorithm::kIncremental},
      {"held sigma, block", true, 0.0, CoefficientAlgorithm::kBlock},
      {"held sigma, mixture, exact", true, df, CoefficientAlgorithm::kExact},
      {"held sigma, mixture, incremental", true, df, CoefficientAlgorithm::kIncremental},
      {"held sigma, mixture, block", true, df, CoefficientAlgorithm::kBlock},
      {"drawn sigma, mixture, incremental", false, df, CoefficientAlgorithm::kIncremental},
      {"drawn sigma, mixture, block", false, df, CoefficientAlgorithm::kBlock},
  };
  std::uint64_t seed = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<double, 4> truth = testing::grid_moments(
        [&](double b0, double b1) {
          return robust_log_posterior(x, y, tau, c.hold ? held : 0.0, c.df, a, b, b0, b1);
        },
        -3.0, 5.0, c.hold ? 400 : 200);
    ChainJob job;
    job.problem = make_problem(Family::kContinuous, n, 2, x.data(), y.data(), tau, 60000);
    job.problem.hyper_a = a;
    job.problem.hyper_b = b;
    job.options = calibrated_options();
    job.options.algorithm = c.algorithm;
    job.options.mixture_df = c.df;
    if (c.hold) {
      job.options.sigma_update = SigmaUpdate::kFixed;
      job.options.fixed_sigma = held;
    }
    job.unpenalised = {1, 1};
    job.engine_seed = seed++;
    const ChainDraws run = run_chain_jobs({job}, RunnerSettings{}).front();
    ASSERT_EQ(run.status, RunStatus::kCompleted);
    const std::size_t burn = 2000, kept = static_cast<std::size_t>(run.nrec) - burn;
    if (c.hold) {
      const std::vector<double>& s = run.find("sigma")->values;
      EXPECT_TRUE(std::all_of(s.begin(), s.end(), [&](double v) { return v == held; }));
    }
    for (int j = 0; j < 2; ++j) {
      SCOPED_TRACE(j);
      const double* col = run.find("beta")->values.data() + j * run.nrec + burn;
      const auto m1 = testing::segment_mean(col, kept, 40, [](double v) { return v; });
      const auto m2 = testing::segment_mean(col, kept, 40, [](double v) { return v * v; });
      std::printf("%s beta%d: mean %.4f (exact %.4f, %.1f se), second %.4f (exact %.4f, %.1f se)\n",
                  c.name, j, m1.mean, truth[j], (m1.mean - truth[j]) / m1.se, m2.mean,
                  truth[2 + j], (m2.mean - truth[2 + j]) / m2.se);
      EXPECT_NEAR(m1.mean, truth[j], 4.5 * m1.se);
      EXPECT_NEAR(m2.mean, truth[2 + j], 4.5 * m2.se);
    }
  }
}

}  // namespace
}  // namespace qrshrink
