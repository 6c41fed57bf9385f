// Frequentist coverage of the calibrated sampler's 95% intervals on simulated data with known
// tau-th quantile coefficients. With asymmetric-Laplace errors the working likelihood is the
// true one and the plain intervals must cover; with normal errors only the sandwich-adjusted
// intervals are expected to. The exported routines' sampler is run on the same data and its
// coverage printed: it is known to be far too narrow, and nothing here depends on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"
#include "samplers/chain_runner.hpp"

namespace qrshrink {
namespace {

enum class ErrorLaw { kNormal, kAsymmetricLaplace };

struct CoverageSetting {
  int n;
  double tau;
  ErrorLaw law;
};

const char* law_name(ErrorLaw law) { return law == ErrorLaw::kNormal ? "normal" : "ALD"; }

constexpr int kCovariates = 5;
constexpr int kColumns = kCovariates + 1;  // intercept first
constexpr double kTruth[kColumns] = {1.0, 1.0, -0.75, 0.5, 0.0, 0.0};
// The whole grid has to run in about a minute on two cores: 2000 sweeps (500 burn-in) rather
// than a few thousand, and the exported routines' sampler, printed only, on the first 10
// replications.
constexpr int kReplications = 40;
constexpr int kSpecifiedReplications = 10;
constexpr int kSweeps = 2000;
constexpr int kBurnIn = 500;
constexpr double kLevel = 0.95;

// Error of unit sd whose tau-th quantile is 0.
double draw_error(ChainSource& src, ErrorLaw law, double tau) {
  if (law == ErrorLaw::kNormal) {
    return draw_normal(src) - normal_quantile(tau);
  }
  // Asymmetric Laplace as the sampler's own mixture, with the precision that makes the sd 1.
  const double zeta = tau * (1.0 - tau);
  const double theta = 1.0 - 2.0 * tau;
  const double sigma = std::sqrt((1.0 - 2.0 * tau + 2.0 * tau * tau) / (zeta * zeta));
  const double v = -std::log(1.0 - src.draw_uniform()) / (zeta * sigma);
  return theta * v + std::sqrt(2.0 * v / sigma) * draw_normal(src);
}

struct Dataset {
  std::vector<double> x, y;
};

// Intercept column of ones, then covariates standardised to mean 0 and sd 1.
Dataset simulate(const CoverageSetting& s, std::uint64_t seed) {
  ChainSource src(seed);
  const std::size_t n = static_cast<std::size_t>(s.n);
  Dataset d;
  d.x.assign(n * kColumns, 1.0);
  for (int j = 1; j < kColumns; ++j) {
    double* c = d.x.data() + j * n;
    double mean = 0.0, ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      c[i] = draw_normal(src);
      mean += c[i];
    }
    mean /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) ss += (c[i] - mean) * (c[i] - mean);
    const double sd = std::sqrt(ss / static_cast<double>(n - 1));
    for (std::size_t i = 0; i < n; ++i) c[i] = (c[i] - mean) / sd;
  }
  d.y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double f = 0.0;
    for (int j = 0; j < kColumns; ++j) f += d.x[j * n + i] * kTruth[j];
    d.y[i] = f + draw_error(src, s.law, s.tau);
  }
  return d;
}

Problem continuous_problem(const CoverageSetting& s, const Dataset& d) {
  return make_problem(Family::kContinuous, s.n, kColumns, d.x.data(), d.y.data(), s.tau, kSweeps);
}

struct Tally {
  int covered = 0, total = 0;
  void add(bool c) {
    covered += c ? 1 : 0;
    ++total;
  }
  double rate() const { return total > 0 ? static_cast<double>(covered) / total : 0.0; }
};

struct CoverageResult {
  Tally calibrated_plain, calibrated_adjusted, specified_plain, specified_adjusted;
  int failed_runs = 0;
};

// Coverage over the non-zero coefficients of every replication, for both samplers and both
// kinds of interval.
CoverageResult measure(const CoverageSetting& s, std::uint64_t seed) {
  std::vector<Dataset> data;
  data.reserve(kReplications);
  std::vector<ChainJob> jobs;
  std::vector<std::pair<int, int>> job_of;  // (replication, 0 calibrated / 1 specified)
  for (int r = 0; r < kReplications; ++r) {
    data.push_back(simulate(s, chain_seed(static_cast<std::uint32_t>(seed), 1000 + r)));
    ChainJob calibrated;
    calibrated.problem = continuous_problem(s, data.back());
    calibrated.options = calibrated_options();
    // The figures in docs/calibrated-sampler.md were measured with the routines' prior steps.
    calibrated.options.prior.kind = PriorKind::kRoutines;
    calibrated.unpenalised.assign(kColumns, 0);
    calibrated.unpenalised[0] = 1;
    calibrated.engine_seed = chain_seed(static_cast<std::uint32_t>(seed), 2 * r + 1);
    ChainJob specified;
    specified.problem = calibrated.problem;
    specified.options = routines_options();
    specified.engine_seed = chain_seed(static_cast<std::uint32_t>(seed), 2 * r + 2);
    jobs.push_back(calibrated);
    job_of.emplace_back(r, 0);
    if (r < kSpecifiedReplications) {
      jobs.push_back(specified);
      job_of.emplace_back(r, 1);
    }
  }
  RunnerSettings settings;
  settings.threads = 2;
  const std::vector<ChainDraws> runs = run_chain_jobs(jobs, settings);
  CoverageResult res;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto [r, which] = job_of[k];
    const FittedData fitted{data[r].x.data(), data[r].y.data(), s.n};
    {
      const ChainDraws& run = runs[k];
      if (run.status != RunStatus::kCompleted) {
        ++res.failed_runs;
        continue;
      }
      const CoefficientDraws draws{run.find("beta")->values.data(), run.nrec, kColumns, kBurnIn};
      const double sigma = posterior_mean_sigma(draws, fitted, s.tau, 1.0, 1.0);
      const auto plain = quantile_intervals(draws, kLevel);
      const auto adjusted =
          adjusted_intervals(draws, adjusted_covariance(draws, fitted, s.tau, sigma), kLevel);
      Tally& p = which == 0 ? res.calibrated_plain : res.specified_plain;
      Tally& a = which == 0 ? res.calibrated_adjusted : res.specified_adjusted;
      for (int j = 0; j < kColumns; ++j) {
        if (kTruth[j] != 0.0) {
          p.add(plain[j].covers(kTruth[j]));
          a.add(adjusted[j].covers(kTruth[j]));
        }
      }
    }
  }
  return res;
}

struct CoverageCase {
  ErrorLaw law;
  int n;
};

void PrintTo(const CoverageCase& c, std::ostream* os) {
  *os << law_name(c.law) << " errors, n = " << c.n;
}

class CalibratedCoverage : public ::testing::TestWithParam<CoverageCase> {};

// Pooled over tau 0.25, 0.5 and 0.9 (480 intervals), with a looser floor for each tau. Would
// catch a likelihood precision on the wrong scale (intervals far too narrow, as the exported
// routines' are), a shrunk intercept, a tau-dependent fault, and a sandwich with a wrong factor;
// with normal errors the plain intervals (0.80 to 0.85 pooled) do not reach the pooled bound.
TEST_P(CalibratedCoverage, NonZeroCoefficientsAreCovered) {
  const CoverageCase c = GetParam();
  Tally pooled;
  for (double tau : {0.25, 0.5, 0.9}) {
    const CoverageSetting s{c.n, tau, c.law};
    const std::uint64_t seed = 7919u * static_cast<std::uint64_t>(s.n) +
                               static_cast<std::uint64_t>(1000 * s.tau) +
                               (s.law == ErrorLaw::kNormal ? 0u : 500000u);
    const CoverageResult r = measure(s, seed);
    std::printf("coverage n=%-4d tau=%.2f %-6s calibrated plain %.3f adjusted %.3f | "
                "specified plain %.3f adjusted %.3f\n",
                s.n, s.tau, law_name(s.law), r.calibrated_plain.rate(),
                r.calibrated_adjusted.rate(), r.specified_plain.rate(),
                r.specified_adjusted.rate());
    EXPECT_EQ(r.failed_runs, 0);
    const Tally& asserted =
        c.law == ErrorLaw::kAsymmetricLaplace ? r.calibrated_plain : r.calibrated_adjusted;
    EXPECT_GE(asserted.rate(), 0.80) << "tau " << tau;
    pooled.covered += asserted.covered;
    pooled.total += asserted.total;
  }
  EXPECT_GE(pooled.rate(), 0.88);
}

INSTANTIATE_TEST_SUITE_P(Grid, CalibratedCoverage,
                         ::testing::Values(CoverageCase{ErrorLaw::kAsymmetricLaplace, 200},
                                           CoverageCase{ErrorLaw::kAsymmetricLaplace, 1000},
                                           CoverageCase{ErrorLaw::kNormal, 200},
                                           CoverageCase{ErrorLaw::kNormal, 1000}),
                         [](const ::testing::TestParamInfo<CoverageCase>& info) {
                           return std::string(info.param.law == ErrorLaw::kNormal ? "Normal"
                                                                                  : "Ald") +
                                  "_n" + std::to_string(info.param.n);
                         });

}  // namespace
}  // namespace qrshrink
