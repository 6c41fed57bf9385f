// With every coefficient unpenalised the calibrated continuous chain samples a posterior that
// can be computed directly: flat prior on beta, Gamma(a, b) on sigma, asymmetric-Laplace
// likelihood zeta sigma exp(-sigma rho_tau(r)). Integrating sigma out,
// p(beta | y) is proportional to (sum_i rho_tau(y_i - x_i'beta) + b)^-(n + a).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"

namespace qrshrink {
namespace {

double check_loss(double r, double tau) { return r >= 0.0 ? tau * r : (tau - 1.0) * r; }

struct Moments {
  double mean[2];
  double second[2];
};

// Posterior moments of (intercept, slope) by quadrature on a grid around the data's scale.
Moments grid_moments(const std::vector<double>& x, const std::vector<double>& y, double tau,
                     double a, double b) {
  const int n = static_cast<int>(y.size());
  const int steps = 400;
  const double lo[2] = {-4.0, -4.0}, hi[2] = {6.0, 6.0};
  const double h[2] = {(hi[0] - lo[0]) / steps, (hi[1] - lo[1]) / steps};
  std::vector<double> logw(static_cast<std::size_t>(steps) * steps);
  double top = -INFINITY;
  for (int u = 0; u < steps; ++u) {
    for (int w = 0; w < steps; ++w) {
      const double b0 = lo[0] + (u + 0.5) * h[0], b1 = lo[1] + (w + 0.5) * h[1];
      double q = b;
      for (int i = 0; i < n; ++i) q += check_loss(y[i] - b0 - b1 * x[n + i], tau);
      const double lw = -(n + a) * std::log(q);
      logw[u * steps + w] = lw;
      top = std::max(top, lw);
    }
  }
  Moments m{};
  double total = 0.0;
  for (int u = 0; u < steps; ++u) {
    for (int w = 0; w < steps; ++w) {
      const double b0 = lo[0] + (u + 0.5) * h[0], b1 = lo[1] + (w + 0.5) * h[1];
      const double wt = std::exp(logw[u * steps + w] - top);
      total += wt;
      m.mean[0] += wt * b0;
      m.mean[1] += wt * b1;
      m.second[0] += wt * b0 * b0;
      m.second[1] += wt * b1 * b1;
    }
  }
  for (int j = 0; j < 2; ++j) {
    m.mean[j] /= total;
    m.second[j] /= total;
  }
  return m;
}

// Batch-means mean and standard error of f(draws).
template <class F>
std::pair<double, double> chain_mean(const double* draws, std::size_t len, F f) {
  const std::size_t batches = 40, blen = len / batches;
  std::vector<double> means(batches, 0.0);
  for (std::size_t k = 0; k < batches; ++k) {
    for (std::size_t r = 0; r < blen; ++r) means[k] += f(draws[k * blen + r]);
    means[k] /= static_cast<double>(blen);
  }
  double m = 0.0, ss = 0.0;
  for (double v : means) m += v / batches;
  for (double v : means) ss += (v - m) * (v - m);
  return {m, std::sqrt(ss / (batches - 1) / batches)};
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
      const Moments truth = grid_moments(x, y, tau, a, b);
      const std::size_t burn = 2000, kept = static_cast<std::size_t>(run.nrec) - burn;
      for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const double* c = run.find("beta")->values.data() + j * run.nrec + burn;
        const auto m1 = chain_mean(c, kept, [](double v) { return v; });
        const auto m2 = chain_mean(c, kept, [](double v) { return v * v; });
        EXPECT_NEAR(m1.first, truth.mean[j], 4.5 * m1.second);
        EXPECT_NEAR(m2.first, truth.second[j], 4.5 * m2.second);
      }
    }
  }
}

}  // namespace
}  // namespace qrshrink
