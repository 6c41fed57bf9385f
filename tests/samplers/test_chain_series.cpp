// What the chain runner records: the named series of each prior and family, in their order and
// shapes, NaN in the prior columns of unpenalised coefficients, and sigma exactly as the run
// drew it. Also the coefficient algorithms that are not yet their own step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"
#include "samplers/coefficient_block.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink {
namespace {

struct SmallData {
  int n = 30, p = 3;
  std::vector<double> x, y;
  SmallData() : x(90, 1.0), y(30) {
    ChainSource src(3);
    for (int i = 0; i < n; ++i) {
      x[n + i] = draw_normal(src);
      x[2 * n + i] = draw_normal(src);
      y[i] = 0.5 + x[n + i] + draw_normal(src);
    }
  }
};

ChainJob job_of(const SmallData& d, Family family, const SamplerOptions& options) {
  ChainJob job;
  job.problem = make_problem(family, d.n, d.p, d.x.data(), d.y.data(), 0.4, 20, 2);
  job.options = options;
  job.unpenalised = {1, 0, 0};
  return job;
}

SamplerOptions with_prior(SamplerOptions o, PriorKind kind) {
  o.prior.kind = kind;
  return o;
}

// Would catch a series missing, out of order, of the wrong width or length, sigma recorded
// where it is not drawn, and a prior column of the intercept left with its start value.
TEST(ChainSeries, EachPriorRecordsItsNamedSeries) {
  struct Case {
    const char* name;
    Family family;
    SamplerOptions options;
    std::vector<std::string> series;  // after "beta"
  };
  const SamplerOptions cal = calibrated_options();
  const Case cases[] = {
      {"lasso_ridge", Family::kContinuous, cal, {"sigma", "omega", "lambda2", "kappa"}},
      {"horseshoe", Family::kContinuous, with_prior(cal, PriorKind::kHorseshoe),
       {"sigma", "local_scale2", "global_scale2"}},
      {"flat", Family::kContinuous, with_prior(cal, PriorKind::kFlat), {"sigma"}},
      {"routines prior, calibrated", Family::kContinuous, with_prior(cal, PriorKind::kRoutines),
       {"sigma", "omega", "s", "s_shape", "s_rate"}},
      {"routines options", Family::kContinuous, routines_options(), {"omega", "s", "s_shape", "s_rate"}},
      {"binary lasso_ridge", Family::kBinary, cal, {"omega", "lambda2", "kappa"}},
  };
  const SmallData d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainDraws run = run_chain_jobs({job_of(d, c.family, c.options)}, RunnerSettings{}).front();
    ASSERT_EQ(run.status, RunStatus::kCompleted);
    ASSERT_EQ(run.nrec, 10);
    std::vector<std::string> want{"beta"};
    want.insert(want.end(), c.series.begin(), c.series.end());
    ASSERT_EQ(run.series.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      const DrawSeries& s = run.series[k];
      EXPECT_EQ(s.name, want[k]);
      EXPECT_EQ(run.find(want[k]), &s);
      EXPECT_EQ(s.values.size(), static_cast<std::size_t>(run.nrec * s.columns));
      const bool per_coefficient = s.columns == d.p;
      for (int j = 0; j < s.columns; ++j) {
        for (std::int64_t q = 0; q < run.nrec; ++q) {
          const double v = s.values[j * run.nrec + q];
          // Prior variables of the unpenalised intercept are NaN; everything else is drawn.
          if (k > 0 && per_coefficient && j == 0) {
            EXPECT_TRUE(std::isnan(v)) << s.name;
          } else {
            EXPECT_TRUE(std::isfinite(v)) << s.name << " column " << j;
            EXPECT_TRUE(k == 0 || v > 0.0) << s.name;
          }
        }
      }
    }
    EXPECT_EQ(run.find("no such series"), nullptr);
  }
}

// Row q of every series is the state after sweep (q + 1) * thin: the same seed recording every
// sweep must hold the same bits in its row 2q + 1. Would catch a series written before its
// step, from a stale copy, or into the wrong row.
TEST(ChainSeries, ThinnedRowsAreTheRunsStateAfterEveryThinthSweep) {
  const SmallData d;
  ChainJob thinned = job_of(d, Family::kContinuous, calibrated_options());
  ChainJob every = thinned;
  every.problem.thin = 1;
  const std::vector<ChainDraws> runs = run_chain_jobs({thinned, every}, RunnerSettings{});
  for (const char* name : {"beta", "sigma", "omega", "lambda2", "kappa"}) {
    SCOPED_TRACE(name);
    const DrawSeries* a = runs[0].find(name);
    const DrawSeries* b = runs[1].find(name);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int j = 0; j < a->columns; ++j) {
      for (std::int64_t q = 0; q < runs[0].nrec; ++q) {
        const double x = a->values[j * runs[0].nrec + q];
        const double y = b->values[j * runs[1].nrec + 2 * q + 1];
        EXPECT_TRUE(std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)));
      }
    }
  }
}

// A held precision that is not positive and finite would give the weights a zero, negative or
// NaN shape: the run must be refused before anything is written, and a good one recorded as
// the series "sigma" in every row.
TEST(ChainSeries, HeldSigmaIsRecordedOrRefused) {
  const SmallData d;
  SamplerOptions held = calibrated_options();
  held.sigma_update = SigmaUpdate::kFixed;
  for (double bad : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
    SCOPED_TRACE(bad);
    held.fixed_sigma = bad;
    const ChainDraws run =
        run_chain_jobs({job_of(d, Family::kContinuous, held)}, RunnerSettings{})[0];
    EXPECT_EQ(run.status, RunStatus::kRefused);
    EXPECT_TRUE(std::isnan(run.accept_stat));
  }
  held.fixed_sigma = 2.5;
  const ChainDraws run =
      run_chain_jobs({job_of(d, Family::kContinuous, held)}, RunnerSettings{})[0];
  ASSERT_EQ(run.status, RunStatus::kCompleted);
  const DrawSeries* sigma = run.find("sigma");
  ASSERT_NE(sigma, nullptr);
  EXPECT_EQ(sigma->values, std::vector<double>(static_cast<std::size_t>(run.nrec), 2.5));
}

// Until the block draw is part of the sweep, asking for it refuses the run before anything is
// written, and kAuto runs the incremental step (the same bits).
// The automatic choice must run exactly the algorithm resolve_algorithm names for the shape,
// and the block draw must differ from the coordinate one (a silent fallback would not).
TEST(CoefficientAlgorithmChoice, AutoRunsTheResolvedAlgorithm) {
  const SmallData d;
  auto with = [](CoefficientAlgorithm a) {
    SamplerOptions o = calibrated_options();
    o.algorithm = a;
    return o;
  };
  const CoefficientAlgorithm chosen = resolve_algorithm(
      CoefficientAlgorithm::kAuto, static_cast<std::size_t>(d.n), static_cast<std::size_t>(d.p));
  ASSERT_EQ(chosen, CoefficientAlgorithm::kBlock);  // small p: the block draw
  const std::vector<ChainDraws> runs = run_chain_jobs(
      {job_of(d, Family::kContinuous, with(CoefficientAlgorithm::kAuto)),
       job_of(d, Family::kContinuous, with(CoefficientAlgorithm::kBlock)),
       job_of(d, Family::kContinuous, with(CoefficientAlgorithm::kIncremental))},
      RunnerSettings{});
  for (const ChainDraws& r : runs) {
    ASSERT_EQ(r.status, RunStatus::kCompleted);
  }
  const std::vector<double>& automatic = runs[0].find("beta")->values;
  const std::vector<double>& block = runs[1].find("beta")->values;
  const std::vector<double>& coordinate = runs[2].find("beta")->values;
  ASSERT_EQ(automatic.size(), block.size());
  EXPECT_EQ(std::memcmp(automatic.data(), block.data(), block.size() * sizeof(double)), 0);
  EXPECT_NE(std::memcmp(coordinate.data(), block.data(), block.size() * sizeof(double)), 0);
}

}  // namespace
}  // namespace qrshrink
