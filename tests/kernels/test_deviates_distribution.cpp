// Each deviate kernel against its law's exact distribution function (Boost.Math), by a
// one-sample Kolmogorov-Smirnov test on draws from a fixed-seed source. With 40000 draws a
// correct kernel fails at p < 1e-4 about once in 10^4 seeds, while the distance this allows,
// about 0.011, is far below what a wrong parameterisation gives (0.1 and more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/inverse_gaussian.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/special_functions/erf.hpp>

#include "kernels/deviates.hpp"
#include "kernels/uniform_source.hpp"

namespace qrshrink::testing {
namespace {

constexpr std::size_t kDraws = 40000;
constexpr double kMinPValue = 1e-4;

struct KsResult {
  double distance;
  double p_value;
};

// Asymptotic Kolmogorov p-value with Stephens' small-sample correction.
double kolmogorov_p_value(double distance, std::size_t n) {
  const double root_n = std::sqrt(static_cast<double>(n));
  const double t = (root_n + 0.12 + 0.11 / root_n) * distance;
  if (t < 0.2) {
    return 1.0;
  }
  double sum = 0.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = std::exp(-2.0 * k * k * t * t);
    sum += (k % 2 == 1 ? 2.0 : -2.0) * term;
    if (term < 1e-300) {
      break;
    }
  }
  return std::clamp(sum, 0.0, 1.0);
}

KsResult ks_test(std::vector<double> draws, const std::function<double(double)>& cdf) {
  std::sort(draws.begin(), draws.end());
  const double n = static_cast<double>(draws.size());
  double distance = 0.0;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const double f = cdf(draws[i]);
    distance =
        std::max({distance, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  return {distance, kolmogorov_p_value(distance, draws.size())};
}

template <class Draw>
std::vector<double> sample(std::uint64_t seed, Draw draw) {
  ChainSource src(seed);
  std::vector<double> out(kDraws);
  for (double& x : out) {
    x = draw(src);
  }
  return out;
}

void expect_fits(const std::vector<double>& draws, const std::function<double(double)>& cdf) {
  const KsResult ks = ks_test(draws, cdf);
  EXPECT_GT(ks.p_value, kMinPValue) << "KS distance " << ks.distance;
}

// Catches a wrong radius or angle (u1 and u2 swapped, a missing factor 2 under the root or in
// the angle), which all change the law.
TEST(DeviateDistribution, NormalIsStandardNormal) {
  const boost::math::normal_distribution<double> law;
  expect_fits(sample(11, [](ChainSource& s) { return draw_normal(s); }),
              [&](double x) { return boost::math::cdf(law, x); });
}

// Catches mean and shape swapped, the wrong root kept (x where mu^2/x is due) and a wrong
// candidate. (1e6, 1e-3) lies where mu y / lambda is about 1e9: the cancellation-free form must
// still follow the law there. The textbook candidate does not: it keeps positive but cancelled
// values (KS distance 0.15 to 0.2 once mu / lambda exceeds 1e8, visible from about 1e7), which
// is why the samplers can opt for the stable form; see the companion test below.
TEST(DeviateDistribution, InvGaussMatchesItsLaw) {
  struct Case {
    double mu, lambda;
    bool stable;
  };
  const Case cases[] = {
      {1.0, 1.0, false},  {2.0, 0.5, false}, {0.5, 4.0, false},
      {30.0, 0.2, false}, {1.0, 1.0, true},  {1e6, 1e-3, true},
  };
  std::uint64_t seed = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mu " << c.mu << " lambda " << c.lambda
                                      << (c.stable ? " stable" : " specified"));
    const boost::math::inverse_gaussian_distribution<double> law(c.mu, c.lambda);
    const auto draws = sample(seed++, [&](ChainSource& s) {
      return c.stable ? draw_invgauss<InvGaussForm::kStable>(s, c.mu, c.lambda)
                      : draw_invgauss(s, c.mu, c.lambda);
    });
    expect_fits(draws, [&](double x) { return boost::math::cdf(law, x); });
  }
}

// The infinite-mean deviate follows the Levy law of scale lambda,
// P(X <= x) = erfc(sqrt(lambda / 2x)). Catches a deviate of the wrong form (z^2 / lambda).
TEST(DeviateDistribution, InvGaussInfiniteMeanIsLevy) {
  const double lambda = 2.5;
  const auto draws = sample(31, [&](ChainSource& s) {
    return draw_invgauss(s, std::numeric_limits<double>::infinity(), lambda);
  });
  expect_fits(draws, [&](double x) { return boost::math::erfc(std::sqrt(lambda / (2.0 * x))); });
}

// In the cancelling regime the textbook form with its fallback never yields a deviate that is
// not positive and finite (the unmended form gives 0 or negative values here, which kill a
// chain through a weight of +inf or below 0).
TEST(DeviateDistribution, InvGaussSpecifiedFormStaysPositiveWhenCancelling) {
  ChainSource src(41);
  int bad = 0;
  for (std::size_t k = 0; k < kDraws; ++k) {
    const double x = draw_invgauss(src, 1e9, 1e-3);
    bad += (x > 0.0 && std::isfinite(x)) ? 0 : 1;
  }
  EXPECT_EQ(bad, 0);
}

// Catches the scale used as a rate (and a Rate taken as a scale), a missing or wrong boost
// below shape 1 (a shape-1.5 law instead of 0.5), the boost exponent taken from the boosted
// shape, and a wrong d or c.
TEST(DeviateDistribution, GammaMatchesItsLaw) {
  struct Case {
    double shape, scale;
    bool as_rate;  // passed as Rate{1 / scale}
  };
  const Case cases[] = {{0.2, 1.0, false}, {0.5, 2.0, false}, {1.0, 0.5, false},
                        {3.7, 1.5, false}, {40.0, 0.1, false}, {3.7, 0.25, true}};
  std::uint64_t seed = 51;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " scale " << c.scale);
    const boost::math::gamma_distribution<double> law(c.shape, c.scale);
    const auto draws =
        sample(seed++, [&](ChainSource& s) {
          return c.as_rate ? draw_gamma(s, c.shape, Rate{1.0 / c.scale})
                           : draw_gamma(s, c.shape, Scale{c.scale});
        });
    expect_fits(draws, [&](double x) { return boost::math::cdf(law, x); });
  }
}

constexpr int kSteps = 400000;

// The distribution function of a density on (0, hi] known up to a constant, by the trapezoidal
// rule on a fine grid out to where it is negligible; linear between grid points.
std::function<double(double)> numeric_cdf(const std::function<double(double)>& log_density,
                                          double hi, bool finite_at_zero) {
  const double h = hi / kSteps;
  auto cum = std::make_shared<std::vector<double>>(kSteps + 1, 0.0);
  double top = -std::numeric_limits<double>::infinity();
  for (int k = 1; k <= kSteps; ++k) top = std::max(top, log_density(k * h));
  double prev = finite_at_zero ? std::exp(log_density(1e-3 * h) - top) : 0.0;
  for (int k = 1; k <= kSteps; ++k) {
    const double f = std::exp(log_density(k * h) - top);
    (*cum)[k] = (*cum)[k - 1] + 0.5 * h * (prev + f);
    prev = f;
  }
  return [cum, h](double x) {
    const double pos = std::min(x / h, static_cast<double>(kSteps));
    const int k = static_cast<int>(pos);
    const double lo = (*cum)[k], up = (*cum)[std::min(k + 1, kSteps)];
    return (lo + (pos - k) * (up - lo)) / (*cum)[kSteps];
  };
}

// The density x^(a-1) exp(-r x - q x^2). Catches a candidate of the wrong rate (not r + 2 m q;
// KS distance 0.13-0.18) and an acceptance ratio exp(-q |x - m|) (0.03-0.04), against the 0.011
// a correct draw allows.
TEST(DeviateDistribution, GammaQuadraticTiltMatchesItsLaw) {
  struct Case {
    double shape, rate, quad;
  };
  const Case cases[] = {{1.0, 0.0, 0.5}, {3.0, 2.0, 0.0}, {3.0, 0.5, 2.0}, {65.0, 60.0, 3.0},
                        {400.0, 300.0, 0.02}};
  std::uint64_t seed = 71;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " rate " << c.rate << " quad "
                                      << c.quad);
    const auto log_density = [&](double x) {
      return (c.shape - 1.0) * std::log(x) - c.rate * x - c.quad * x * x;
    };
    const double hi = 40.0 * (c.shape + 5.0) / (c.rate + std::sqrt(c.quad) + 0.1);
    const auto draws = sample(seed++, [&](ChainSource& s) {
      return draw_gamma_quadratic_tilt(s, c.shape, c.rate, c.quad);
    });
    expect_fits(draws, numeric_cdf(log_density, hi, c.shape <= 1.0));
  }
  ChainSource src(1);
  EXPECT_TRUE(std::isnan(draw_gamma_quadratic_tilt(src, 0.5, 1.0, 1.0)));
  EXPECT_TRUE(std::isnan(draw_gamma_quadratic_tilt(src, 2.0, 0.0, 0.0)));
  EXPECT_TRUE(std::isnan(draw_gamma_quadratic_tilt(src, 2.0, 1.0, std::nan(""))));
}

// The density x^(s-1) exp(-a/x - b x), from nearly gamma (a small) and nearly inverse gamma (b
// small) to sharply peaked (a b large). Catches a rectangle not shifted to the mode, a side too
// narrow, and a scale sqrt(b / a) for sqrt(a / b) (each fails 5 to 7 of the 7 cases). The
// cubic's negative root in place of the lower side leaves no candidate acceptable: the draw
// never returns and the test runs into its time limit.
TEST(DeviateDistribution, GeneralizedInverseGaussianMatchesItsLaw) {
  struct Case {
    double shape, a, b;
  };
  const Case cases[] = {{1.0, 1.0, 1.0},   {1.0, 1e-3, 2.0}, {1.5, 4.0, 1e-3}, {3.0, 0.2, 5.0},
                        {49.5, 1.0, 97.0}, {49.5, 3e3, 0.5}, {500.0, 20.0, 20.0}};
  std::uint64_t seed = 81;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " a " << c.a << " b " << c.b);
    const auto log_density = [&](double x) {
      return (c.shape - 1.0) * std::log(x) - c.a / x - c.b * x;
    };
    // Far beyond the mean: the law's upper tail is at most a gamma's of rate b.
    const double mode = ((c.shape - 1.0) + std::sqrt((c.shape - 1.0) * (c.shape - 1.0) + 4.0 * c.a * c.b)) / (2.0 * c.b);
    const double hi = mode + 40.0 * (c.shape + 5.0) / c.b;
    const auto draws = sample(seed++, [&](ChainSource& s) { return draw_gig(s, c.shape, c.a, c.b); });
    expect_fits(draws, numeric_cdf(log_density, hi, false));
  }
  ChainSource src(1);
  EXPECT_TRUE(std::isnan(draw_gig(src, 0.5, 1.0, 1.0)));
  EXPECT_TRUE(std::isnan(draw_gig(src, 2.0, 0.0, 1.0)));
  EXPECT_TRUE(std::isnan(draw_gig(src, 2.0, 1.0, std::nan(""))));
}

// Conditional law of a standard normal above a: 1 - F(t) = Q(t) / Q(a), Q the upper tail,
// in long double so that Q(40), about 4e-350, does not underflow. Catches a proposal of the
// wrong rate (e.g. 1/a), a missing or inverted acceptance step, and a result offset from a.
TEST(DeviateDistribution, TruncNormalMatchesConditionalLaw) {
  const double points[] = {-1.0, 0.0, std::nextafter(0.45, 0.0), 0.45, 1.0, 5.0, 40.0};
  std::uint64_t seed = 61;
  for (double a : points) {
    SCOPED_TRACE(::testing::Message() << "a = " << a);
    const long double tail_a = boost::math::erfc(static_cast<long double>(a) / std::sqrt(2.0L));
    const auto draws = sample(seed++, [&](ChainSource& s) { return draw_truncnormal(s, a); });
    const double lowest = *std::min_element(draws.begin(), draws.end());
    EXPECT_GE(lowest, a);
    expect_fits(draws, [&](double t) {
      const long double tail_t = boost::math::erfc(static_cast<long double>(t) / std::sqrt(2.0L));
      return static_cast<double>(1.0L - tail_t / tail_a);
    });
  }
}

}  // namespace
}  // namespace qrshrink::testing

namespace qrshrink::testing {
namespace {

// The binary latent law with observation-level precisions, from its definition: the
// asymmetric-Laplace distribution function at precision lambda, averaged over
// lambda ~ Gamma(df/2, rate df/2). The average is over the mixing law's quantiles w in (0, 1),
// by Gauss-Legendre rules on pieces that crowd towards both ends; the nodes' lambdas are
// computed once.
class AldMixtureCdf {
 public:
  AldMixtureCdf(double tau, double df) : tau_(tau) {
    const boost::math::gamma_distribution<double> mixing(0.5 * df, 2.0 / df);
    const double cuts[] = {0.0, 1e-6, 1e-4, 1e-3, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999, 1.0};
    using Rule = boost::math::quadrature::gauss<double, 31>;  // odd: node 0 is the middle
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
      const double mid = 0.5 * (cuts[k] + cuts[k + 1]), half = 0.5 * (cuts[k + 1] - cuts[k]);
      for (std::size_t j = 0; j < Rule::abscissa().size(); ++j) {
        for (double sign : {-1.0, 1.0}) {
          if (j == 0 && sign < 0.0) continue;  // the rule's middle node is stored once
          lambda_.push_back(boost::math::quantile(mixing, mid + sign * half * Rule::abscissa()[j]));
          weight_.push_back(half * Rule::weights()[j]);
        }
      }
    }
  }
  double operator()(double u) const {
    double sum = 0.0;
    for (std::size_t k = 0; k < lambda_.size(); ++k) {
      const double given = u < 0.0 ? tau_ * std::exp(lambda_[k] * (1.0 - tau_) * u)
                                   : 1.0 - (1.0 - tau_) * std::exp(-lambda_[k] * tau_ * u);
      sum += weight_[k] * given;
    }
    return sum;
  }

 private:
  double tau_;
  std::vector<double> lambda_, weight_;
};

// Would catch a tail inverted with the other side's constants (tau for 1 - tau), the power
// -2/df taken as -1/df, the truncation point's mass counted from the wrong end, or a branch
// that leaves the side the outcome says: each moves the conditional law far beyond the KS
// bound. Points on both sides of 0, at 0 and far in either tail.
TEST(DeviateDistribution, TruncatedAldMixtureMatchesItsConditionalLaw) {
  std::uint64_t seed = 91;
  for (double tau : {0.3, 0.8}) {
    for (double t : {-6.0, -0.5, 0.0, 0.7, 25.0}) {
      for (bool above : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "tau " << tau << " t " << t << " above " << above);
        const double df = 3.0;
        const AldMixtureCdf cdf(tau, df);
        const double at_t = cdf(t);
        const auto draws = sample(seed++, [&](ChainSource& s) {
          return draw_truncated_ald_mixture(s, tau, df, t, above);
        });
        const auto [low, high] = std::minmax_element(draws.begin(), draws.end());
        if (above) {
          EXPECT_GE(*low, t);
        } else {
          EXPECT_LE(*high, t);
        }
        expect_fits(draws, [&](double u) {
          const double f = cdf(u);
          return above ? (f - at_t) / (1.0 - at_t) : f / at_t;
        });
      }
    }
  }
  ChainSource src(1);
  EXPECT_TRUE(std::isnan(draw_truncated_ald_mixture(src, 0.5, 3.0, std::nan(""), true)));
}

}  // namespace
}  // namespace qrshrink::testing
