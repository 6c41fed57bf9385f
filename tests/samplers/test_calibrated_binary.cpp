// The calibrated binary sampler (sigma held at 1, the scale its latent responses are drawn at):
// its chain settles at every tau, and its coefficients classify new data as well as the true
// tau-th quantile rule does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"
#include "samplers/chain_runner.hpp"
#include "samplers/sampler.hpp"
#include "support/posterior_quadrature.hpp"

namespace qrshrink {
namespace {

using testing::SegmentMean;
using testing::segment_mean;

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

// A prior with no variables of its own: beta_j ~ N(0, 1 / kSlopePrecision) for every penalised
// coefficient. With it the binary posterior of beta has a closed form up to a constant, so the
// chain can be checked against quadrature.
constexpr double kSlopePrecision = 2.0;
struct FixedNormalPrior {
  static constexpr bool kShrinks = true;
  static constexpr std::array<SeriesShape, 0> kSeries{};
  explicit FixedNormalPrior(const PriorContext& c) : local_(c.mask.size(), kSlopePrecision) {}
  template <class Source>
  void before_coefficients(Source&, const PriorStepInputs&) {}
  PriorPrecision precision() const { return {local_.data(), 0.0}; }
  bool forces_zero(std::size_t) const { return false; }
  template <class Source>
  void after_likelihood(Source&, const PriorStepInputs&) {}
  void record(double* const*, std::size_t, std::size_t) const {}
  double log_density(const double*) const { return 0.0; }
  std::vector<double> local_;
};

// P(z > 0 | eta) when z - eta has the asymmetric-Laplace density zeta exp(-rho_tau(u)), and
// P(z < 0) = 1 - that: log of the one the outcome says. With observation-level precisions
// (df > 0) the density is zeta lambda exp(-lambda rho_tau(u)), lambda ~ Gamma(df/2, df/2), and
// each exp(-c) becomes E exp(-lambda c) = (1 + 2 c / df)^(-df/2).
double log_side_probability(double eta, double tau, bool above, double df = 0.0) {
  const auto tail = [df](double c) {
    return df > 0.0 ? std::pow(1.0 + 2.0 * c / df, -0.5 * df) : std::exp(-c);
  };
  const double above_tail = tail((1.0 - tau) * eta), below_tail = tail(-tau * eta);
  const double up = eta > 0.0 ? 1.0 - tau * above_tail : (1.0 - tau) * below_tail;
  const double down = eta > 0.0 ? tau * above_tail : 1.0 - (1.0 - tau) * below_tail;
  return std::log(above ? up : down);
}

// Posterior means and second moments of (intercept, slope) by quadrature: flat intercept,
// N(0, 1 / kSlopePrecision) slope, the binary likelihood with the latent law integrated out.
std::array<double, 4> binary_grid_moments(const BinaryData& d, double tau, double df) {
  const std::size_t m = static_cast<std::size_t>(d.n);
  return testing::grid_moments(
      [&](double b0, double b1) {
        double lw = -0.5 * kSlopePrecision * b1 * b1;
        for (std::size_t i = 0; i < m; ++i) {
          lw += log_side_probability(b0 + b1 * d.x[m + i], tau, d.y[i] != 0.0, df);
        }
        return lw;
      },
      -4.0, 5.0, 300);
}

// Would catch a latent rescaling whose factor does not follow its conditional: a Jacobian
// exponent off by one (1.5 n + p - 1 or + 1 in place of 1.5 n + p), the coefficients' prior
// term left out or taken linear in g, a part of the state (z, v, beta, the carried residual or
// x * beta) left unscaled; and, in the chain without the move, any fault of the binary sweep.
// With observation-level precisions (a heavier-tailed link), the same faults of their steps as
// in the continuous family's check, and any precision factor left out of the latent normal
// law's sd or of the rescaling's sums.
// Small n, so that the prior and the latent scale matter; tau 0.3, so that theta v does.
TEST(CalibratedBinary, SamplesTheBinaryPosteriorWithAndWithoutTheLatentScaleMove) {
  constexpr int kN = 40;
  constexpr double kTau = 0.3;
  constexpr std::int32_t kChainSweeps = 120000;
  constexpr std::int32_t kWarmUp = 2000;
  ChainSource data_src(7);
  BinaryData d;
  d.n = kN;
  d.x.assign(2 * kN, 1.0);
  d.y.resize(kN);
  for (int i = 0; i < kN; ++i) d.x[kN + i] = draw_normal(data_src);
  const double shift = normal_quantile(kTau);
  for (int i = 0; i < kN; ++i) {
    d.y[i] = 0.4 + 1.2 * d.x[kN + i] + (draw_normal(data_src) - shift) > 0.0 ? 1.0 : 0.0;
  }
  constexpr double kDf = 3.0;
  const std::array<double, 4> exact_ald = binary_grid_moments(d, kTau, 0.0);
  const std::array<double, 4> exact_mixture = binary_grid_moments(d, kTau, kDf);

  struct Case {
    bool move;
    CoefficientAlgorithm algorithm;
    double df;
  };
  const Case cases[] = {{false, CoefficientAlgorithm::kBlock, 0.0},
                        {true, CoefficientAlgorithm::kBlock, 0.0},
                        {true, CoefficientAlgorithm::kIncremental, 0.0},
                        {true, CoefficientAlgorithm::kExact, 0.0},
                        {false, CoefficientAlgorithm::kIncremental, kDf},
                        {true, CoefficientAlgorithm::kBlock, kDf}};
  const unsigned char flat[2] = {1, 0};
  std::uint64_t seed = 401;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << c.move << " algorithm "
                                      << static_cast<int>(c.algorithm) << " df " << c.df);
    const std::array<double, 4>& exact = c.df > 0.0 ? exact_mixture : exact_ald;
    SamplerOptions opt = calibrated_options();
    opt.algorithm = c.algorithm;
    opt.latent_scale_move = c.move;
    opt.mixture_df = c.df;
    opt.unpenalised = flat;
    const Problem prob =
        make_problem(Family::kBinary, kN, 2, d.x.data(), d.y.data(), kTau, kChainSweeps);
    std::vector<double> beta(static_cast<std::size_t>(kChainSweeps) * 2);
    double accept = 0.0;
    DrawTargets out;
    out.beta = beta.data();
    out.accept_stat = &accept;
    ChainSource src(seed++);
    ASSERT_EQ(run_sampler_with<FixedNormalPrior>(src, prob, opt, out), RunStatus::kCompleted);
    const std::size_t kept = kChainSweeps - kWarmUp;
    for (int j = 0; j < 2; ++j) {
      const double* col = beta.data() + static_cast<std::size_t>(j) * kChainSweeps + kWarmUp;
      std::vector<double> squares(col, col + kept);
      for (double& v : squares) v *= v;
      const SegmentMean mean = segment_mean(col, kept, 100);
      const SegmentMean second = segment_mean(squares.data(), kept, 100);
      std::printf("df %g move %d algorithm %d beta%d: mean %.4f (exact %.4f, %.1f se), second moment "
                  "%.4f (exact %.4f, %.1f se)\n",
                  c.df, c.move, static_cast<int>(c.algorithm), j, mean.mean, exact[j],
                  (mean.mean - exact[j]) / mean.se, second.mean, exact[2 + j],
                  (second.mean - exact[2 + j]) / second.se);
      EXPECT_LT(std::fabs(mean.mean - exact[j]), 4.5 * mean.se) << "beta" << j;
      EXPECT_LT(std::fabs(second.mean - exact[2 + j]), 4.5 * second.se) << "beta" << j;
    }
  }
}

}  // namespace
}  // namespace qrshrink
