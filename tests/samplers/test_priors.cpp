// The priors of the coefficients. With no data (n = 0) a sweep samples the prior itself, so the
// chain's marginals of beta and of the global parameters must match a direct simulation of the
// written joint density ("getting it right"); a step with a deliberately wrong conditional,
// run through the same check, must fail it. With strong data every prior's posterior medians
// must agree with the flat prior's, and a continuous prior gives no exact zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink {
namespace {

// Wrong on purpose: lambda2's rate passed as a scale.
struct LassoRidgeRateAsScale : LassoRidgePrior {
  using LassoRidgePrior::LassoRidgePrior;
  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_omega(src, in.beta);
    double sum = 0.0;
    for (double w : omega_) sum += 1.0 / w;
    lambda2_ = draw_gamma(src, settings_.lasso_shape + static_cast<double>(omega_.size()),
                          Scale{settings_.lasso_rate + 0.5 * sum});
    update_kappa(src, in.beta);
  }
};

// Wrong on purpose: omega the reciprocal of the inverse-Gaussian draw, as the routines take it.
struct LassoRidgeReciprocalOmega : LassoRidgePrior {
  using LassoRidgePrior::LassoRidgePrior;
  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_omega(src, in.beta);
    for (double& w : omega_) w = 1.0 / w;
    update_lambda2(src);
    update_kappa(src, in.beta);
  }
};

// Wrong on purpose: tau^2's inverse-gamma scale passed as the scale of the gamma draw.
struct HorseshoeRateAsScale : HorseshoePrior {
  using HorseshoePrior::HorseshoePrior;
  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_local(src, in.beta);
    double sum = 0.0;
    for (std::size_t j = 0; j < local2_.size(); ++j) sum += in.beta[j] * in.beta[j] / local2_[j];
    global2_ = 1.0 / draw_gamma(src, 0.5 * (static_cast<double>(local2_.size()) + 1.0),
                                Scale{1.0 / xi_ + 0.5 * sum});
    xi_ = draw_inverse_gamma(src, 1.0, inv_scale2_ + 1.0 / global2_);
    set_precision();
  }
};

// Wrong on purpose: the scale move's g drawn without the Jacobian g^(1 - p) of the moved state.
struct HorseshoeMoveWithoutJacobian : HorseshoePrior {
  using HorseshoePrior::HorseshoePrior;
  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_local(src, in.beta);
    update_global(src, in.beta);
    double b = 0.0;
    for (std::size_t j = 0; j < local2_.size(); ++j) b += 1.0 / (nu_[j] * local2_[j]);
    const double count = static_cast<double>(local2_.size());
    const double g = draw_gig(src, 0.5 * (3.0 * count - 3.0), 1.0 / (xi_ * global2_), b);
    global2_ *= g;
    for (double& l : local2_) l /= g;
    set_precision();
  }
};

// Wrong on purpose: psi_j's shape nu/2, the prior's own, without the 1/2 that beta_j's normal
// density adds.
struct StudentTShapeOfThePrior : StudentTPrior {
  using StudentTPrior::StudentTPrior;
  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    for (std::size_t j = 0; j < psi_.size(); ++j) {
      psi_[j] = 1.0 / draw_gamma(src, 0.5 * df_, Rate{0.5 * (df_ + in.beta[j] * in.beta[j] / scale2_[j])});
      precision_[j] = 1.0 / (scale2_[j] * psi_[j]);
    }
  }
};

// Draws of the quantities compared: beta_1 and the prior's global parameters, by name.
struct Sample {
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;
};

constexpr int kP = 2;
constexpr int kKept = 6000;

// The chain with no data: kKept rows, thinned so that successive rows are nearly independent.
template <class Prior>
Sample chain_sample(const SamplerOptions& opt, const std::vector<std::string>& globals,
                    int thin, std::uint64_t seed, int p = kP) {
  Problem prob = make_problem(Family::kContinuous, 0, p, nullptr, nullptr, 0.5, kKept * thin,
                              thin);
  std::vector<std::vector<double>> series(Prior::kSeries.size());
  DrawTargets out;
  std::vector<double> beta(static_cast<std::size_t>(kKept) * p);
  double accept = 0.0;
  out.beta = beta.data();
  out.accept_stat = &accept;
  for (std::size_t k = 0; k < Prior::kSeries.size(); ++k) {
    series[k].resize(static_cast<std::size_t>(kKept) * (Prior::kSeries[k].per_coefficient ? p : 1));
    out.prior[k] = series[k].data();
  }
  ChainSource src(seed);
  EXPECT_EQ(run_sampler_with<Prior>(src, prob, opt, out), RunStatus::kCompleted);
  Sample s;
  s.names.push_back("beta");
  s.values.emplace_back(beta.begin(), beta.begin() + kKept);
  for (const std::string& name : globals) {
    for (std::size_t k = 0; k < Prior::kSeries.size(); ++k) {
      if (name == Prior::kSeries[k].name) {
        s.names.push_back(name);
        s.values.push_back(series[k]);
      }
    }
  }
  return s;
}

// lasso_ridge by rejection: the joint density of (beta, lambda2, kappa) with omega integrated
// out is Gamma(lambda2 | a, b) Gamma(kappa | a', b') prod_j (lambda/2) e^{-lambda |beta_j|}
// N(beta_j | 0, 1/kappa). Propose lambda2 ~ Gamma(a + p/2, b) (the factor lambda^p), kappa from
// its gamma law, beta_j ~ N(0, 1/kappa); accept with probability e^{-lambda sum |beta_j|}.
Sample direct_lasso_ridge(const PriorSettings& ps, std::uint64_t seed) {
  ChainSource src(seed);
  Sample s{{"beta", "lambda2", "kappa"}, {{}, {}, {}}};
  while (s.values[0].size() < static_cast<std::size_t>(2 * kKept)) {
    const double lambda2 = draw_gamma(src, ps.lasso_shape + 0.5 * kP, Rate{ps.lasso_rate});
    const double kappa = draw_gamma(src, ps.ridge_shape, Rate{ps.ridge_rate});
    double beta[kP], l1 = 0.0;
    for (double& b : beta) {
      b = draw_normal(src) / std::sqrt(kappa);
      l1 += std::fabs(b);
    }
    if (src.draw_uniform() < std::exp(-std::sqrt(lambda2) * l1)) {
      s.values[0].push_back(beta[0]);
      s.values[1].push_back(lambda2);
      s.values[2].push_back(kappa);
    }
  }
  return s;
}

// Horseshoe: tau = s |C|, lambda_j = |C|, beta_j ~ N(0, lambda_j^2 tau^2), C standard Cauchy.
Sample direct_horseshoe(const PriorSettings& ps, std::uint64_t seed) {
  ChainSource src(seed);
  const auto half_cauchy = [&src] { return std::fabs(std::tan(3.141592653589793 * (src.draw_uniform() - 0.5))); };
  Sample s{{"beta", "global_scale2"}, {{}, {}}};
  for (int k = 0; k < 2 * kKept; ++k) {
    const double tau = ps.global_scale * half_cauchy();
    const double lambda = half_cauchy();
    s.values[0].push_back(lambda * tau * draw_normal(src));
    s.values[1].push_back(tau * tau);
  }
  return s;
}

// Student-t: psi_j ~ IG(nu/2, nu/2), beta_j ~ N(0, s^2 psi_j), for both coefficients (the
// chain's per-coefficient series holds both columns).
Sample direct_student_t(const PriorSettings& ps, std::uint64_t seed) {
  ChainSource src(seed);
  Sample s{{"beta", "local_scale2"}, {{}, {}}};
  for (int k = 0; k < 2 * kKept; ++k) {
    const double psi = 1.0 / draw_gamma(src, 0.5 * ps.t_df, Rate{0.5 * ps.t_df});
    s.values[0].push_back(ps.t_scale * std::sqrt(psi) * draw_normal(src));
    s.values[1].push_back(psi);
  }
  return s;
}

// Two-sample Kolmogorov-Smirnov statistic.
double ks_distance(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t i = 0, j = 0;
  double d = 0.0;
  while (i < a.size() && j < b.size()) {
    const double t = std::min(a[i], b[j]);
    while (i < a.size() && a[i] <= t) ++i;
    while (j < b.size() && b[j] <= t) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / a.size() - static_cast<double>(j) / b.size()));
  }
  return d;
}

struct GettingItRightCase {
  std::string name;
  std::function<Sample(std::uint64_t)> chain;
  std::function<Sample(std::uint64_t)> direct;
  bool correct;
};

SamplerOptions options_of(PriorKind kind) {
  SamplerOptions o = calibrated_options();
  o.prior.kind = kind;
  return o;
}

// The two-sample KS critical value at level 1e-4 for 6000 against 12000 draws is 0.037; the
// chain rows are thinned to near independence. A correct prior passes for every compared
// quantity; each wrong step moves at least one marginal far beyond the bound.
TEST(PriorGettingItRight, NoDataChainReproducesThePriorMarginals) {
  const SamplerOptions lasso = options_of(PriorKind::kLassoRidge);
  // Not 1: half-Cauchy(0, 1) is the law of its own reciprocal, which would hide a step that
  // inverts tau^2.
  SamplerOptions horseshoe = options_of(PriorKind::kHorseshoe);
  horseshoe.prior.global_scale = 0.3;
  // Not 1, so that a scale used as a variance shows.
  SamplerOptions student = options_of(PriorKind::kStudentT);
  student.prior.t_scale = 0.6;
  const std::vector<std::string> t_series{"local_scale2"};
  const auto t_direct = [&](std::uint64_t seed) { return direct_student_t(student.prior, seed); };
  const std::vector<std::string> lasso_globals{"lambda2", "kappa"};
  const std::vector<std::string> hs_globals{"global_scale2"};
  const auto lasso_direct = [&](std::uint64_t seed) { return direct_lasso_ridge(lasso.prior, seed); };
  const auto hs_direct = [&](std::uint64_t seed) { return direct_horseshoe(horseshoe.prior, seed); };
  const GettingItRightCase cases[] = {
      {"lasso_ridge", [&](std::uint64_t seed) { return chain_sample<LassoRidgePrior>(lasso, lasso_globals, 10, seed); },
       lasso_direct, true},
      {"lasso_ridge, lambda2 rate as scale",
       [&](std::uint64_t seed) { return chain_sample<LassoRidgeRateAsScale>(lasso, lasso_globals, 10, seed); },
       lasso_direct, false},
      {"lasso_ridge, omega the reciprocal draw",
       [&](std::uint64_t seed) { return chain_sample<LassoRidgeReciprocalOmega>(lasso, lasso_globals, 10, seed); },
       lasso_direct, false},
      {"horseshoe", [&](std::uint64_t seed) { return chain_sample<HorseshoePrior>(horseshoe, hs_globals, 20, seed); },
       hs_direct, true},
      {"horseshoe, tau^2 rate as scale",
       [&](std::uint64_t seed) { return chain_sample<HorseshoeRateAsScale>(horseshoe, hs_globals, 20, seed); },
       hs_direct, false},
      // From three coefficients on, the sweep also moves tau^2 against the lambda_j^2.
      {"horseshoe, 4 coefficients",
       [&](std::uint64_t seed) { return chain_sample<HorseshoePrior>(horseshoe, hs_globals, 20, seed, 4); },
       hs_direct, true},
      {"horseshoe, 4 coefficients, scale move without its Jacobian",
       [&](std::uint64_t seed) {
         return chain_sample<HorseshoeMoveWithoutJacobian>(horseshoe, hs_globals, 20, seed, 4);
       },
       hs_direct, false},
      {"student_t", [&](std::uint64_t seed) { return chain_sample<StudentTPrior>(student, t_series, 10, seed); },
       t_direct, true},
      {"student_t, psi with the prior's shape",
       [&](std::uint64_t seed) { return chain_sample<StudentTShapeOfThePrior>(student, t_series, 10, seed); },
       t_direct, false},
  };
  constexpr double kCritical = 0.037;
  std::uint64_t seed = 4001;
  for (const GettingItRightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Sample chain = c.chain(seed++);
    const Sample direct = c.direct(seed++);
    ASSERT_EQ(chain.names, direct.names);
    double worst = 0.0;
    for (std::size_t k = 0; k < chain.names.size(); ++k) {
      const double d = ks_distance(chain.values[k], direct.values[k]);
      std::printf("%-40s %-14s KS %.4f\n", c.name.c_str(), chain.names[k].c_str(), d);
      if (c.correct) {
        EXPECT_LT(d, kCritical) << chain.names[k];
      }
      worst = std::max(worst, d);
    }
    if (!c.correct) {
      EXPECT_GT(worst, 2.0 * kCritical);
    }
  }
}

// Each step of a prior against its log_density: with everything else pinned, the draws of one
// variable must follow the conditional that exp(log_density) implies, normalised by quadrature
// on a log grid. The steps and log_density are derived separately (docs/priors.md), so this
// catches a wrong shape, a rate for a scale, a missing factor 1/2 or a Jacobian left out of
// either. KS bound 0.035: the 1e-4 critical value for 4000 draws.
struct PinnedLassoRidge : LassoRidgePrior {
  using LassoRidgePrior::LassoRidgePrior;
  using LassoRidgePrior::kappa_;
  using LassoRidgePrior::lambda2_;
  using LassoRidgePrior::omega_;
};

struct PinnedHorseshoe : HorseshoePrior {
  using HorseshoePrior::HorseshoePrior;
  using HorseshoePrior::global2_;
  using HorseshoePrior::local2_;
  using HorseshoePrior::nu_;
  using HorseshoePrior::xi_;
};

struct PinnedStudentT : StudentTPrior {
  using StudentTPrior::psi_;
  using StudentTPrior::StudentTPrior;
};

struct PriorHarness {
  Problem problem = make_problem(Family::kContinuous, 0, kP, nullptr, nullptr, 0.5, 1);
  SamplerOptions options = calibrated_options();
  CoefficientMask mask{nullptr, kP};
  PriorContext context() const { return {problem, options, mask}; }
};

double ks_against_density(std::vector<double> draws, const std::function<double(double)>& log_f) {
  std::sort(draws.begin(), draws.end());
  const double lo = std::log(draws.front()) - 6.0, hi = std::log(draws.back()) + 6.0;
  const int steps = 40000;
  const double h = (hi - lo) / steps;
  std::vector<double> t(steps + 1), logw(steps + 1), cdf(steps + 1, 0.0);
  double top = -INFINITY;
  for (int k = 0; k <= steps; ++k) {
    t[k] = lo + k * h;
    logw[k] = log_f(std::exp(t[k])) + t[k];  // density of log x
    top = std::max(top, logw[k]);
  }
  for (int k = 1; k <= steps; ++k) {
    cdf[k] = cdf[k - 1] + 0.5 * h * (std::exp(logw[k - 1] - top) + std::exp(logw[k] - top));
  }
  double d = 0.0;
  const double m = static_cast<double>(draws.size());
  for (std::size_t q = 0; q < draws.size(); ++q) {
    const double pos = (std::log(draws[q]) - lo) / h;
    const int k = std::min(steps - 1, static_cast<int>(pos));
    const double f = (cdf[k] + (pos - k) * (cdf[k + 1] - cdf[k])) / cdf[steps];
    d = std::max({d, f - q / m, (q + 1) / m - f});
  }
  return d;
}

TEST(PriorConditionals, EachStepDrawsTheConditionalOfItsDensity) {
  PriorHarness harness;
  harness.options.prior.global_scale = 0.7;
  const double beta[kP] = {0.7, -0.2};
  PinnedLassoRidge lasso(harness.context());
  PinnedHorseshoe hs(harness.context());
  harness.options.prior.t_scale = 0.4;
  PinnedStudentT student(harness.context());
  const auto pin = [&] {
    student.psi_ = {0.9, 3.0};
    lasso.omega_ = {2.0, 5.0};
    lasso.lambda2_ = 3.0;
    lasso.kappa_ = 1.3;
    hs.local2_ = {0.8, 0.1};
    hs.nu_ = {1.5, 0.4};
    hs.global2_ = 0.6;
    hs.xi_ = 2.0;
  };
  struct Case {
    const char* name;
    std::function<double(ChainSource&)> draw;       // one draw of the variable, state pinned
    std::function<double(double)> log_conditional;  // log_density with the variable set to x
  };
  const Case cases[] = {
      {"lasso_ridge lambda2",
       [&](ChainSource& src) { lasso.update_lambda2(src); return lasso.lambda2_; },
       [&](double x) { lasso.lambda2_ = x; return lasso.log_density(beta); }},
      {"lasso_ridge kappa",
       [&](ChainSource& src) { lasso.update_kappa(src, beta); return lasso.kappa_; },
       [&](double x) { lasso.kappa_ = x; return lasso.log_density(beta); }},
      {"lasso_ridge omega",
       [&](ChainSource& src) { lasso.update_omega(src, beta); return lasso.omega_[1]; },
       [&](double x) { lasso.omega_[1] = x; return lasso.log_density(beta); }},
      {"horseshoe local scale",
       [&](ChainSource& src) { hs.update_local(src, beta); return hs.local2_[0]; },
       [&](double x) { hs.local2_[0] = x; return hs.log_density(beta); }},
      {"horseshoe global scale",
       [&](ChainSource& src) { hs.update_global(src, beta); return hs.global2_; },
       [&](double x) { hs.global2_ = x; return hs.log_density(beta); }},
      {"student_t mixing variance",
       [&](ChainSource& src) { student.update_mixing(src, beta); return student.psi_[0]; },
       [&](double x) { student.psi_[0] = x; return student.log_density(beta); }},
  };
  std::uint64_t seed = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainSource src(seed++);
    std::vector<double> draws;
    for (int k = 0; k < 4000; ++k) {
      pin();
      draws.push_back(c.draw(src));
    }
    pin();
    const double d = ks_against_density(draws, c.log_conditional);
    std::printf("%-24s KS %.4f\n", c.name, d);
    EXPECT_LT(d, 0.035);
  }
}

// The whole vector of prior precisions, as a block draw takes it: local + common for a
// penalised coefficient, 0 for a flat one and for every coefficient of a prior that shrinks
// nothing.
TEST(PriorPrecisions, VectorHoldsEachCoefficientsPrecision) {
  const double local[3] = {2.0, 0.5, 7.0};
  const unsigned char unpenalised[3] = {1, 0, 0};
  const CoefficientMask mask(unpenalised, 3);
  double d[3];
  fill_prior_precisions({local, 0.25}, mask, true, d);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.75);
  EXPECT_EQ(d[2], 7.25);
  fill_prior_precisions({local, 0.25}, mask, false, d);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(mask.count(), 2u);
}

// Strong data: an intercept and three standardised covariates, slopes 1, -0.6 and 0.
struct StrongData {
  int n;
  std::vector<double> x, y;
};

StrongData strong_data(Family family, int n, std::uint64_t seed) {
  ChainSource src(seed);
  StrongData d{n, std::vector<double>(4 * static_cast<std::size_t>(n), 1.0), std::vector<double>(n)};
  const double truth[4] = {0.3, 1.0, -0.6, 0.0};
  for (int i = 0; i < n; ++i) {
    double eta = truth[0];
    for (int j = 1; j < 4; ++j) {
      d.x[j * n + i] = draw_normal(src);
      eta += truth[j] * d.x[j * n + i];
    }
    // Laplace errors: median 0.
    const double e = -std::log(src.draw_uniform_pair().first) + std::log(src.draw_uniform_pair().first);
    d.y[i] = family == Family::kBinary ? (eta + e > 0.0 ? 1.0 : 0.0) : eta + 0.5 * e;
  }
  return d;
}

struct Marginal {
  double median, sd;
  int zeros;
};

std::vector<Marginal> marginals(const ChainDraws& run, int burn) {
  const DrawSeries* beta = run.find("beta");
  std::vector<Marginal> out;
  for (int j = 0; j < beta->columns; ++j) {
    std::vector<double> v(beta->values.begin() + j * run.nrec + burn,
                          beta->values.begin() + (j + 1) * run.nrec);
    Marginal m{0.0, 0.0, 0};
    double mean = 0.0, sq = 0.0;
    for (double b : v) {
      m.zeros += b == 0.0 ? 1 : 0;
      mean += b / v.size();
      sq += b * b / v.size();
    }
    m.sd = std::sqrt(sq - mean * mean);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    m.median = v[v.size() / 2];
    out.push_back(m);
  }
  return out;
}

// With strong data the prior barely matters: each non-null slope's posterior median lies within
// 0.5 posterior sd of the flat prior's (binary: 1 sd; there 1500 signs carry less information,
// and with 60000-sweep chains the lasso-plus-ridge median of the slope 1 lies 0.57-0.61 sd
// below the flat one's, with or without the latent scale move). Would catch a prior precision
// many times too large (a variance used as a precision where it is large), prior precision
// given to the unpenalised intercept, and a likelihood step that a prior breaks for one family.
// No draw of any coefficient is exactly 0;
// the routines' prior, which zeroes coefficients, is run to show that this check can fail.
TEST(PriorPosterior, StrongDataAgreesWithTheFlatPriorWithoutZeros) {
  struct Case {
    const char* name;
    Family family;
    PriorKind kind;
  };
  const Case cases[] = {
      {"continuous lasso_ridge", Family::kContinuous, PriorKind::kLassoRidge},
      {"continuous horseshoe", Family::kContinuous, PriorKind::kHorseshoe},
      {"continuous routines", Family::kContinuous, PriorKind::kRoutines},
      {"binary lasso_ridge", Family::kBinary, PriorKind::kLassoRidge},
      {"binary horseshoe", Family::kBinary, PriorKind::kHorseshoe},
      {"continuous student_t", Family::kContinuous, PriorKind::kStudentT},
      {"binary student_t", Family::kBinary, PriorKind::kStudentT},
  };
  const int kSweeps = 6000, kBurn = 1000;
  const StrongData data[2] = {strong_data(Family::kContinuous, 400, 71),
                              strong_data(Family::kBinary, 1500, 72)};
  std::vector<ChainJob> jobs;
  const auto job_of = [&](Family family, PriorKind kind, std::uint64_t seed) {
    const StrongData& d = data[family == Family::kBinary ? 1 : 0];
    ChainJob job;
    job.problem = make_problem(family, d.n, 4, d.x.data(), d.y.data(), 0.5, kSweeps);
    job.options = calibrated_options();
    job.options.prior.kind = kind;
    job.unpenalised = {1, 0, 0, 0};
    job.engine_seed = seed;
    return job;
  };
  jobs.push_back(job_of(Family::kContinuous, PriorKind::kFlat, 1));
  jobs.push_back(job_of(Family::kBinary, PriorKind::kFlat, 2));
  std::uint64_t seed = 10;
  for (const Case& c : cases) jobs.push_back(job_of(c.family, c.kind, seed++));
  RunnerSettings settings;
  settings.threads = 2;
  const std::vector<ChainDraws> runs = run_chain_jobs(jobs, settings);
  for (const ChainDraws& run : runs) ASSERT_EQ(run.status, RunStatus::kCompleted);
  const std::vector<Marginal> flat[2] = {marginals(runs[0], kBurn), marginals(runs[1], kBurn)};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::vector<Marginal> got = marginals(runs[k + 2], kBurn);
    const std::vector<Marginal>& base = flat[c.family == Family::kBinary ? 1 : 0];
    int zeros = 0;
    for (int j = 0; j < 4; ++j) {
      std::printf("%-24s beta%d median %+.4f flat %+.4f (sd %.4f) zeros %d\n", c.name, j,
                  got[j].median, base[j].median, base[j].sd, got[j].zeros);
      zeros += got[j].zeros;
      if (j < 3) {
        const double bound = c.family == Family::kBinary ? 1.0 : 0.5;
        EXPECT_LT(std::fabs(got[j].median - base[j].median), bound * base[j].sd) << "beta " << j;
      }
    }
    if (c.kind == PriorKind::kRoutines) {
      EXPECT_GT(zeros, 0);
    } else {
      EXPECT_EQ(zeros, 0);
    }
  }
}

// The Student-t prior's scales: t_scale times the unit-information sd of each coefficient,
// sqrt(diag((X'X / n)^-1)), and 1 where the design does not identify the coefficients. The
// design [1, u, r u + sqrt(1 - r^2) v] with u, v of mean 0, mean square 1 and orthogonal has
// X'X / n = [[1, 0, 0], [0, 1, r], [0, r, 1]], whose inverse has the diagonal
// 1, 1 / (1 - r^2), 1 / (1 - r^2). Would catch the inverse's diagonal taken as the diagonal's
// inverse (1 for every coefficient here), a missing square root, a sum not divided by n, and a
// singular design given scales that are not 1.
TEST(StudentTScales, UnitInformationSdOfEachCoefficient) {
  const double u[4] = {1.0, -1.0, 1.0, -1.0}, v[4] = {1.0, 1.0, -1.0, -1.0};
  struct Case {
    const char* name;
    double r;      // correlation of the two covariates
    int rows;      // rows of the design used (p = 3)
    double slope;  // expected sd of each slope
  };
  const Case cases[] = {
      {"orthogonal", 0.0, 4, 1.0},
      {"correlated 0.8", 0.8, 4, 1.0 / std::sqrt(1.0 - 0.64)},
      {"collinear", 1.0, 4, 1.0},     // X'X singular
      {"fewer rows than columns", 0.5, 3, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x;
    for (int i = 0; i < c.rows; ++i) x.push_back(1.0);
    for (int i = 0; i < c.rows; ++i) x.push_back(u[i]);
    for (int i = 0; i < c.rows; ++i) x.push_back(c.r * u[i] + std::sqrt(1.0 - c.r * c.r) * v[i]);
    Problem prob = make_problem(Family::kContinuous, c.rows, 3, x.data(), nullptr, 0.5, 1);
    PriorSettings ps;
    ps.t_scale = 2.0;
    const std::vector<double> scales = student_t_scales(prob, ps);
    ASSERT_EQ(scales.size(), 3u);
    EXPECT_NEAR(scales[0], 2.0, 1e-12);
    EXPECT_NEAR(scales[1], 2.0 * c.slope, 1e-12);
    EXPECT_NEAR(scales[2], 2.0 * c.slope, 1e-12);
    // A binary response measures them in the latent error's sd, found here by quadrature of
    // the asymmetric-Laplace density tau (1 - tau) exp(-rho_tau(e)).
    for (double tau : {0.5, 0.2}) {
      prob.family = Family::kBinary;
      prob.tau = tau;
      double m0 = 0.0, m1 = 0.0, m2 = 0.0;
      const double h = 1e-3;
      for (double e = -200.0; e <= 200.0; e += h) {
        const double f = tau * (1.0 - tau) * std::exp(-e * (tau - (e < 0.0 ? 1.0 : 0.0)));
        m0 += f * h;
        m1 += e * f * h;
        m2 += e * e * f * h;
      }
      const double sd = std::sqrt(m2 / m0 - (m1 / m0) * (m1 / m0));
      EXPECT_NEAR(student_t_scales(prob, ps)[1] / scales[1], sd, 1e-3 * sd) << "tau " << tau;
      prob.family = Family::kContinuous;
    }
  }
}

}  // namespace
}  // namespace qrshrink
