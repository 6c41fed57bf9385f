// The calibrated sampler's sigma step, on its own: its draws against the gamma law of the
// working likelihood, and the "getting it right" check that data simulated from the model
// leave sigma's prior law unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <boost/math/special_functions/gamma.hpp>

#include "kernels/uniform_source.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink::detail {

// Runs the sigma step of a sampler whose coefficients and latent weights are pinned, so the
// draw can be compared with the law it is meant to follow.
template <class Source, class Prior>
struct SigmaStepProbe {
  SigmaStepProbe(Source& src, const Problem& prob, const SamplerOptions& opt)
      : problem(prob), options(opt), sampler(src, problem, options) {
    if (!sampler.allocate()) {
      throw std::bad_alloc();
    }
    sampler.theta_ = 1.0 - 2.0 * problem.tau;
    sampler.zeta_ = problem.tau * (1.0 - problem.tau);
  }

  void pin(const std::vector<double>& beta, const std::vector<double>& v) {
    sampler.beta_ = beta;
    sampler.v_ = v;
    for (std::size_t i = 0; i < v.size(); ++i) {
      sampler.two_v_[i] = 2.0 * v[i];
    }
  }

  // One sigma draw given `response`, with the scratch state the coefficient step leaves:
  // the residual for the incremental algorithm, nothing valid for the exact one.
  double draw(const double* response) {
    sampler.compute_fitted();
    if (options.algorithm == CoefficientAlgorithm::kIncremental) {
      for (std::size_t i = 0; i < sampler.n_; ++i) {
        sampler.fitted_[i] = response[i] - sampler.fitted_[i];
      }
    }
    sampler.fitted_valid_ = false;
    sampler.update_sigma(response);
    return sampler.sigma_;
  }

  Problem problem;
  SamplerOptions options;
  Sampler<Source, Prior> sampler;
};

}  // namespace qrshrink::detail

namespace qrshrink {
namespace {

using Probe = detail::SigmaStepProbe<ChainSource, LassoRidgePrior>;

struct Fixture {
  Problem problem;
  std::vector<double> x, y, beta, v;
};

// A small continuous problem with an intercept and one covariate, and arbitrary positive v.
Fixture make_fixture(int n, double tau, double hyper_a, double hyper_b, std::uint64_t seed) {
  Fixture f;
  std::mt19937_64 g(seed);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> expo(1.0);
  f.x.resize(2 * static_cast<std::size_t>(n));
  f.y.resize(n);
  f.v.resize(n);
  f.beta = {0.7, -1.3};
  for (int i = 0; i < n; ++i) {
    f.x[i] = 1.0;
    f.x[n + i] = normal(g);
    f.y[i] = 0.7 - 1.3 * f.x[n + i] + normal(g);
    f.v[i] = 0.05 + expo(g);
  }
  f.problem = make_problem(Family::kContinuous, n, 2, f.x.data(), f.y.data(), tau, 1);
  f.problem.hyper_a = hyper_a;
  f.problem.hyper_b = hyper_b;
  return f;
}

// Rate of sigma's conditional, written from the density of y given v and of v:
// y_i ~ N(x_i'beta + theta v_i, 2 v_i / sigma), v_i ~ Exp(rate zeta sigma).
double conditional_rate(const Fixture& f) {
  const double theta = 1.0 - 2.0 * f.problem.tau;
  const double zeta = f.problem.tau * (1.0 - f.problem.tau);
  double rate = f.problem.hyper_b;
  for (int i = 0; i < f.problem.n; ++i) {
    const double e = f.y[i] - f.beta[0] - f.beta[1] * f.x[f.problem.n + i] - theta * f.v[i];
    rate += e * e / (4.0 * f.v[i]) + zeta * f.v[i];
  }
  return rate;
}

double ks_statistic(std::vector<double> draws, double shape, double rate) {
  std::sort(draws.begin(), draws.end());
  const double m = static_cast<double>(draws.size());
  double d = 0.0;
  for (std::size_t k = 0; k < draws.size(); ++k) {
    const double cdf = boost::math::gamma_p(shape, rate * draws[k]);
    d = std::max({d, cdf - static_cast<double>(k) / m, static_cast<double>(k + 1) / m - cdf});
  }
  return d;
}

SamplerOptions conditional_sigma(CoefficientAlgorithm algorithm) {
  SamplerOptions o = calibrated_options();
  o.algorithm = algorithm;
  return o;
}

struct SigmaLawCase {
  const char* name;
  int n;
  double tau, hyper_a, hyper_b;
  CoefficientAlgorithm algorithm;
};

// Would catch a scale passed where the rate belongs, e^2/(2v) for e^2/(4v), a square root or
// fold of the draw, a wrong shape, hyper-parameters left out, and (incremental) a residual
// taken from the wrong scratch state.
TEST(CalibratedSigmaStep, DrawFollowsItsGammaConditional) {
  const SigmaLawCase cases[] = {
      {"median, exact", 40, 0.5, 1.0, 1.0, CoefficientAlgorithm::kExact},
      {"tau 0.9, incremental", 40, 0.9, 1.0, 1.0, CoefficientAlgorithm::kIncremental},
      {"tau 0.25, few data, strong prior", 3, 0.25, 4.0, 0.5, CoefficientAlgorithm::kIncremental},
      {"no data: the prior", 0, 0.3, 2.5, 3.0, CoefficientAlgorithm::kIncremental},
  };
  const int draws = 4000;
  const double critical = 1.95 / std::sqrt(static_cast<double>(draws));  // alpha = 0.001
  std::uint64_t seed = 11;
  for (const SigmaLawCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = make_fixture(c.n, c.tau, c.hyper_a, c.hyper_b, seed++);
    ChainSource src(seed++);
    const SamplerOptions opt = conditional_sigma(c.algorithm);
    Probe probe(src, f.problem, opt);
    probe.pin(f.beta, f.v);
    std::vector<double> sigma(draws);
    for (double& s : sigma) {
      s = probe.draw(f.y.data());
    }
    const double shape = 1.5 * c.n + c.hyper_a;
    EXPECT_LT(ks_statistic(sigma, shape, conditional_rate(f)), critical);
  }
}

// Batch-means estimate of a chain's mean and its standard error.
struct ChainMean {
  double mean, se;
};
ChainMean batch_mean(const std::vector<double>& chain, int batches) {
  const std::size_t len = chain.size() / static_cast<std::size_t>(batches);
  std::vector<double> means(batches, 0.0);
  for (int b = 0; b < batches; ++b) {
    for (std::size_t k = 0; k < len; ++k) {
      means[b] += chain[b * len + k];
    }
    means[b] /= static_cast<double>(len);
  }
  double m = 0.0;
  for (double x : means) m += x;
  m /= batches;
  double ss = 0.0;
  for (double x : means) ss += (x - m) * (x - m);
  return {m, std::sqrt(ss / (batches - 1) / batches)};
}

struct JointCase {
  const char* name;
  int n;
  double tau;
  SigmaUpdate policy;
  CoefficientAlgorithm algorithm;
  bool keeps_prior;
};

// Successive-conditional simulation: v and y are drawn from the model at the current sigma,
// then sigma from the sampler's step. A correct step leaves sigma ~ Gamma(hyper_a, hyper_b),
// so the chain's mean and second moment match the prior's. The exported routines' step is run
// as well, to show the check has the power to see the departure the calibrated step removes.
TEST(CalibratedSigmaStep, GettingItRightKeepsThePriorLaw) {
  const JointCase cases[] = {
      {"one observation, exact", 1, 0.5, SigmaUpdate::kConditional, CoefficientAlgorithm::kExact,
       true},
      {"five observations, tau 0.8", 5, 0.8, SigmaUpdate::kConditional,
       CoefficientAlgorithm::kIncremental, true},
      {"the exported routines' step", 5, 0.8, SigmaUpdate::kRoutines,
       CoefficientAlgorithm::kExact, false},
  };
  const double a = 3.0, b = 2.0;
  const int iterations = 200000;
  std::uint64_t seed = 101;
  for (const JointCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = make_fixture(c.n, c.tau, a, b, seed++);
    SamplerOptions opt = conditional_sigma(c.algorithm);
    opt.sigma_update = c.policy;
    ChainSource src(seed++);
    Probe probe(src, f.problem, opt);
    std::mt19937_64 g(seed++);
    std::normal_distribution<double> normal;
    const double theta = 1.0 - 2.0 * c.tau;
    const double zeta = c.tau * (1.0 - c.tau);
    double sigma = std::gamma_distribution<double>(a, 1.0 / b)(g);
    std::vector<double> first, second;
    first.reserve(iterations);
    second.reserve(iterations);
    for (int it = 0; it < iterations; ++it) {
      for (int i = 0; i < c.n; ++i) {
        f.v[i] = std::exponential_distribution<double>(zeta * sigma)(g);
        f.y[i] = f.beta[0] + f.beta[1] * f.x[c.n + i] + theta * f.v[i] +
                 std::sqrt(2.0 * f.v[i] / sigma) * normal(g);
      }
      probe.pin(f.beta, f.v);
      sigma = probe.draw(f.y.data());
      first.push_back(sigma);
      second.push_back(sigma * sigma);
    }
    const ChainMean m1 = batch_mean(first, 50);
    const ChainMean m2 = batch_mean(second, 50);
    const double z1 = (m1.mean - a / b) / m1.se;
    const double z2 = (m2.mean - a * (a + 1.0) / (b * b)) / m2.se;
    if (c.keeps_prior) {
      EXPECT_LT(std::fabs(z1), 4.5) << "mean " << m1.mean << " +- " << m1.se;
      EXPECT_LT(std::fabs(z2), 4.5) << "second moment " << m2.mean << " +- " << m2.se;
    } else {
      EXPECT_GT(std::max(std::fabs(z1), std::fabs(z2)), 10.0);
    }
  }
}

}  // namespace
}  // namespace qrshrink
