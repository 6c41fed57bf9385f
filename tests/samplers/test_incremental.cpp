// The incremental coefficient algorithm against the exact one: from the same seed the two
// chains agree to rounding for a few sweeps, and from independent seeds their posterior
// summaries agree. An incremental step that lets the carried residual go stale (a wrong sign,
// a missed column, no final update) is off by O(1) in the first sweep and biases the posterior.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/uniform_source.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink {
namespace {

struct Fixture {
  std::vector<double> x, y;
};

// Intercept plus normal columns with correlation 0.64 (so that a coefficient step that works
// from stale residuals visibly moves the posterior), a sparse truth, Laplace noise; binary:
// the sign of that.
Fixture make_fixture(int n, int p, bool binary, std::uint64_t seed) {
  Fixture f{std::vector<double>(static_cast<std::size_t>(n) * p), std::vector<double>(n)};
  std::mt19937_64 eng(seed);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> expo(1.0);
  for (int i = 0; i < n; ++i) {
    const double common = normal(eng);
    f.x[i] = 1.0;
    for (int j = 1; j < p; ++j) {
      f.x[static_cast<std::size_t>(j) * n + i] = 0.8 * common + 0.6 * normal(eng);
    }
  }
  for (int i = 0; i < n; ++i) {
    double eta = 0.5;
    for (int j = 1; j < p; ++j) {
      eta += f.x[static_cast<std::size_t>(j) * n + i] * (j % 2 == 1 ? 1.0 / j : 0.0);
    }
    const double y = eta + expo(eng) - expo(eng);
    f.y[i] = binary ? (y > 0.0 ? 1.0 : 0.0) : y;
  }
  return f;
}

struct Chain {
  std::vector<double> beta;  // nsim x p, column-major
  RunStatus status;
};

Chain run_chain(const Fixture& f, int n, int p, bool binary, int nsim, SamplerOptions opt,
                CoefficientAlgorithm algorithm, std::uint64_t seed) {
  const Problem pr = make_problem(binary ? Family::kBinary : Family::kContinuous, n, p,
                                  f.x.data(), f.y.data(), 0.3, nsim);
  opt.algorithm = algorithm;
  const std::size_t cells = static_cast<std::size_t>(nsim) * p;
  Chain c{std::vector<double>(cells), RunStatus::kRefused};
  double accept = 0.0;
  DrawTargets out;
  out.beta = c.beta.data();
  out.accept_stat = &accept;
  ChainSource src(seed);
  c.status = run_sampler(src, pr, opt, out);
  return c;
}

struct AgreementCase {
  std::string name;
  bool binary;
  bool calibrated;
  int n, p;
};

TEST(IncrementalAlgorithm, SameSeedAgreesWithExactToRounding) {
  const std::vector<AgreementCase> cases = {
      {"continuous specified", false, false, 120, 6},
      {"continuous calibrated", false, true, 257, 17},
      {"continuous, rows not a multiple of any block", false, true, 37, 3},
      {"binary specified", true, false, 150, 5},
      {"binary calibrated", true, true, 301, 9},
  };
  constexpr int kSweeps = 5;
  bool any_difference = false;
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture(c.n, c.p, c.binary, 7u + c.n);
    const SamplerOptions opt = c.calibrated ? calibrated_options() : routines_options();
    const Chain exact =
        run_chain(f, c.n, c.p, c.binary, kSweeps, opt, CoefficientAlgorithm::kExact, 99u);
    const Chain fast =
        run_chain(f, c.n, c.p, c.binary, kSweeps, opt, CoefficientAlgorithm::kIncremental, 99u);
    ASSERT_EQ(exact.status, RunStatus::kCompleted);
    ASSERT_EQ(fast.status, RunStatus::kCompleted);
    double worst = 0.0;
    for (std::size_t q = 0; q < exact.beta.size(); ++q) {
      worst = std::fmax(worst, std::fabs(exact.beta[q] - fast.beta[q]) /
                                   (1.0 + std::fabs(exact.beta[q])));
      any_difference = any_difference ||
                       std::memcmp(&exact.beta[q], &fast.beta[q], sizeof(double)) != 0;
    }
    // Rounding differences of ~1e-16 grow a little through the later steps, nowhere near this.
    EXPECT_LT(worst, 1e-9);
  }
  // Otherwise the option is ignored and the test compares a path with itself.
  EXPECT_TRUE(any_difference);
}

// Posterior mean and its Monte Carlo standard error (batch means) of one coefficient.
struct Summary {
  double mean, mcse, sd;
};

Summary summarise(const std::vector<double>& beta, int nsim, int j, int burn) {
  const double* col = beta.data() + static_cast<std::size_t>(j) * nsim;
  const int kept = nsim - burn;
  constexpr int kBatches = 40;
  const int size = kept / kBatches;
  double total = 0.0, total_sq = 0.0;
  std::vector<double> batch(kBatches, 0.0);
  for (int b = 0; b < kBatches; ++b) {
    for (int k = 0; k < size; ++k) {
      const double v = col[burn + b * size + k];
      batch[b] += v / size;
      total += v;
      total_sq += v * v;
    }
  }
  const double count = static_cast<double>(size) * kBatches;
  const double mean = total / count;
  double between = 0.0;
  for (double m : batch) {
    between += (m - mean) * (m - mean);
  }
  const double mcse = std::sqrt(between / (kBatches - 1) / kBatches);
  return {mean, mcse, std::sqrt(total_sq / count - mean * mean)};
}

TEST(IncrementalAlgorithm, PosteriorSummariesAgreeWithExact) {
  struct Case {
    std::string name;
    bool binary;
  };
  for (const Case& c : {Case{"continuous", false}, Case{"binary", true}}) {
    SCOPED_TRACE(c.name);
    const int n = 300, p = 5, nsim = 24000, burn = 4000;
    const Fixture f = make_fixture(n, p, c.binary, 2024u);
    const SamplerOptions opt = calibrated_options();
    const Chain exact = run_chain(f, n, p, c.binary, nsim, opt, CoefficientAlgorithm::kExact, 5u);
    const Chain fast =
        run_chain(f, n, p, c.binary, nsim, opt, CoefficientAlgorithm::kIncremental, 6u);
    ASSERT_EQ(exact.status, RunStatus::kCompleted);
    ASSERT_EQ(fast.status, RunStatus::kCompleted);
    for (int j = 0; j < p; ++j) {
      SCOPED_TRACE("coefficient " + std::to_string(j));
      const Summary a = summarise(exact.beta, nsim, j, burn);
      const Summary b = summarise(fast.beta, nsim, j, burn);
      // Two independent chains of one posterior: means within 5 joint standard errors,
      // spreads within a quarter of each other.
      EXPECT_LT(std::fabs(a.mean - b.mean), 5.0 * std::hypot(a.mcse, b.mcse));
      EXPECT_GT(b.sd, 0.8 * a.sd);
      EXPECT_LT(b.sd, 1.25 * a.sd);
    }
  }
}

}  // namespace
}  // namespace qrshrink
