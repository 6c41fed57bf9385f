// The calibrated binary sampler (sigma held at 1, the scale its latent responses are drawn at):
// its chain settles at every tau, and its coefficients classify new data as well as the true
// tau-th quantile rule does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"
#include "samplers/chain_runner.hpp"

namespace qrshrink {
namespace {

constexpr int kColumns = 4;  // intercept, then three standard normal covariates
constexpr double kTruth[kColumns] = {0.3, 1.0, -1.0, 0.5};
constexpr int kTrain = 1000;
constexpr int kHeldOut = 5000;
constexpr int kSweeps = 9000;
constexpr int kBurnIn = 1500;

struct BinaryData {
  int n = 0;
  std::vector<double> x, y;
};

// Latent response x'beta plus a normal error whose tau-th quantile is 0, observed as its sign;
// so the true tau-th quantile rule predicts 1 exactly where x'beta > 0.
BinaryData simulate(int n, double tau, std::uint64_t seed) {
  ChainSource src(seed);
  BinaryData d;
  d.n = n;
  const std::size_t m = static_cast<std::size_t>(n);
  d.x.assign(m * kColumns, 1.0);
  for (std::size_t i = 0; i < m * (kColumns - 1); ++i) {
    d.x[m + i] = draw_normal(src);
  }
  d.y.resize(m);
  const double shift = normal_quantile(tau);
  for (std::size_t i = 0; i < m; ++i) {
    double f = 0.0;
    for (int j = 0; j < kColumns; ++j) f += d.x[j * m + i] * kTruth[j];
    d.y[i] = f + (draw_normal(src) - shift) > 0.0 ? 1.0 : 0.0;
  }
  return d;
}

double accuracy(const BinaryData& d, const double* beta) {
  const std::size_t m = static_cast<std::size_t>(d.n);
  int right = 0;
  for (std::size_t i = 0; i < m; ++i) {
    double f = 0.0;
    for (int j = 0; j < kColumns; ++j) f += d.x[j * m + i] * beta[j];
    right += (f > 0.0) == (d.y[i] != 0.0) ? 1 : 0;
  }
  return static_cast<double>(right) / static_cast<double>(m);
}

struct SegmentMean {
  double mean, se;  // batch-means standard error
};

SegmentMean segment_mean(const double* draws, std::size_t len) {
  const std::size_t batches = 25;
  const std::size_t blen = len / batches;
  std::vector<double> means(batches, 0.0);
  for (std::size_t b = 0; b < batches; ++b) {
    for (std::size_t k = 0; k < blen; ++k) means[b] += draws[b * blen + k];
    means[b] /= static_cast<double>(blen);
  }
  double m = 0.0, ss = 0.0;
  for (double x : means) m += x;
  m /= static_cast<double>(batches);
  for (double x : means) ss += (x - m) * (x - m);
  return {m, std::sqrt(ss / static_cast<double>(batches - 1) / static_cast<double>(batches))};
}

// Largest |first-third mean - last-third mean| over the coefficients, in standard errors.
double drift_in_standard_errors(const ChainDraws& run) {
  const std::size_t kept = static_cast<std::size_t>(run.nrec - kBurnIn);
  const std::size_t third = kept / 3;
  double worst = 0.0;
  for (int j = 0; j < kColumns; ++j) {
    const double* c = run.find("beta")->values.data() + static_cast<std::size_t>(j) * run.nrec + kBurnIn;
    const SegmentMean a = segment_mean(c, third);
    const SegmentMean b = segment_mean(c + kept - third, third);
    worst = std::max(worst, std::fabs(a.mean - b.mean) / std::sqrt(a.se * a.se + b.se * b.se));
  }
  return worst;
}

ChainJob binary_job(const BinaryData& d, double tau, const SamplerOptions& options,
                    std::uint64_t seed) {
  ChainJob job;
  job.problem = make_problem(Family::kBinary, d.n, kColumns, d.x.data(), d.y.data(), tau, kSweeps);
  job.options = options;
  job.engine_seed = seed;
  return job;
}

// Would catch a latent scale that disagrees with sigma (the exported routine's chain grows
// without bound at tau 0.75; its drift is printed for comparison), a wrong sign or size of
// the latent location shift theta v, and a shrunk intercept.
TEST(CalibratedBinary, ChainIsStationaryAndClassifiesLikeTheTrueRule) {
  const double taus[] = {0.25, 0.5, 0.75};
  std::vector<BinaryData> train, held_out;
  std::vector<ChainJob> jobs;
  for (int k = 0; k < 3; ++k) {
    train.push_back(simulate(kTrain, taus[k], 31 + k));
    held_out.push_back(simulate(kHeldOut, taus[k], 61 + k));
  }
  for (int k = 0; k < 3; ++k) {
    // The figures in docs/calibrated-sampler.md were measured with the routines' prior steps.
    SamplerOptions options = calibrated_options();
    options.prior.kind = PriorKind::kRoutines;
    ChainJob job = binary_job(train[k], taus[k], options, 91 + k);
    job.unpenalised = {1, 0, 0, 0};
    jobs.push_back(job);
  }
  jobs.push_back(binary_job(train[2], taus[2], routines_options(), 97));
  RunnerSettings settings;
  settings.threads = 2;
  const std::vector<ChainDraws> runs = run_chain_jobs(jobs, settings);

  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(taus[k]);
    const ChainDraws& run = runs[k];
    ASSERT_EQ(run.status, RunStatus::kCompleted);
    const double drift = drift_in_standard_errors(run);
    EXPECT_LT(drift, 4.0);

    std::vector<double> mean(kColumns, 0.0);
    for (int j = 0; j < kColumns; ++j) {
      for (std::int64_t r = kBurnIn; r < run.nrec; ++r) mean[j] += run.find("beta")->values[j * run.nrec + r];
      mean[j] /= static_cast<double>(run.nrec - kBurnIn);
    }
    const double fitted = accuracy(held_out[k], mean.data());
    const double truth = accuracy(held_out[k], kTruth);
    std::printf("binary tau=%.2f drift %.2f se, held-out accuracy %.4f (true rule %.4f), "
                "beta %.3f %.3f %.3f %.3f\n",
                taus[k], drift, fitted, truth, mean[0], mean[1], mean[2], mean[3]);
    EXPECT_NEAR(fitted, truth, 0.03);
  }
  std::printf("binary tau=0.75, exported routines' sampler: drift %.1f se\n",
              drift_in_standard_errors(runs[3]));
}

}  // namespace
}  // namespace qrshrink
