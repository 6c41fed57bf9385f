// Random deviates. Each kernel takes its uniforms from `src` in a fixed number and order:
// that order, together with the samplers' order of calls, fixes every draw of a run.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/uniform_source.hpp"

namespace qrshrink {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kOneThird = 0.3333333333333333;
inline constexpr double kGammaSqueeze = 0.0331;
// Below this truncation point plain rejection of normal deviates is cheaper than the
// exponential proposal.
inline constexpr double kNaiveLimit = 0.45;

// Box-Muller, cosine branch only: every deviate takes a fresh pair.
template <class Source>
double draw_normal(Source& src) {
  const UniformPair u = src.draw_uniform_pair();
  const double r = std::sqrt(-2.0 * std::log(u.first));
  return std::cos(kTwoPi * u.second) * r;
}

enum class InvGaussForm {
  // The textbook candidate, replaced by the cancellation-free form only when it comes out <= 0.
  kTextbook,
  // The cancellation-free form always; not bit-compatible with kTextbook.
  kStable,
};

namespace detail {

// mu * 2 lambda / (2 lambda + w + s), written so that nothing overflows or cancels.
inline double invgauss_stable_candidate(double mu, double lambda, double y) {
  const double w = mu * y;
  const double s = std::sqrt(w) * std::sqrt(w + 4.0 * lambda);
  return (mu * ((4.0 * lambda) / (w + s))) * (w / (w + s));
}

}  // namespace detail

// Inverse-Gaussian deviate with mean mu and shape lambda (Michael, Schucany and Haas).
// Always takes exactly three uniforms: one pair for the normal deviate, then one.
template <InvGaussForm Form = InvGaussForm::kTextbook, class Source>
double draw_invgauss(Source& src, double mu, double lambda) {
  const double z = draw_normal(src);
  const double y = z * z;
  if (mu == std::numeric_limits<double>::infinity() && lambda > 0.0 &&
      lambda < std::numeric_limits<double>::infinity()) {
    // Infinite mean: the Levy law, lambda / z^2. The test uniform is still consumed.
    static_cast<void>(src.draw_uniform());
    return lambda / y;
  }
  double x;
  if (Form == InvGaussForm::kStable) {
    x = detail::invgauss_stable_candidate(mu, lambda, y);
  } else {
    x = mu + ((mu * mu) * y) / (2.0 * lambda) -
        (mu / (2.0 * lambda)) * std::sqrt(((4.0 * mu) * lambda) * y + (mu * mu) * (y * y));
    if (x <= 0.0) {
      // The two large terms cancelled; recompute rather than return a non-positive deviate.
      x = detail::invgauss_stable_candidate(mu, lambda, y);
    }
  }
  const double u = src.draw_uniform();
  if (mu / (mu + x) >= u) {
    return x;
  }
  return (mu * mu) / x;
}

// The second parameter of a gamma law, typed so that every call says which one it passes:
// Gamma(shape, Scale{s}) has mean shape * s, Gamma(shape, Rate{r}) has mean shape / r.
struct Scale {
  double value;
};
struct Rate {
  double value;
};

// Gamma deviate of shape `shape`, multiplied by `scale` (Marsaglia and Tsang, boosted for
// shape < 1). Each attempt takes 2 uniforms when its cube is not positive, 3 otherwise; a
// shape below 1 takes one more after the accepted attempt. A NaN shape or one below -2/3
// makes c and v NaN; the squeeze test ignores v, so the loop still ends, with a NaN result.
template <class Source>
double draw_gamma(Source& src, double shape, Scale scale_of) {
  const double scale = scale_of.value;
  const bool boost = shape < 1.0;
  const double a = boost ? shape + 1.0 : shape;
  const double d = a - kOneThird;
  const double c = 1.0 / std::sqrt(9.0 * d);
  double v;
  for (;;) {
    const double z = draw_normal(src);
    v = std::pow(1.0 + c * z, 3.0);
    if (v <= 0.0) {
      continue;
    }
    const double u = src.draw_uniform();
    if (u < 1.0 - kGammaSqueeze * std::pow(z, 4.0)) {
      break;
    }
    if (std::log(u) < 0.5 * z * z + d * ((1.0 - v) + std::log(v))) {
      break;
    }
  }
  const double r = d * v;
  if (boost) {
    const double u = src.draw_uniform();
    return (std::pow(u, 1.0 / shape) * r) * scale;
  }
  return r * scale;
}

// The same deviate with a rate: multiplied by 1 / rate, rounded once.
template <class Source>
double draw_gamma(Source& src, double shape, Rate rate) {
  return draw_gamma(src, shape, Scale{1.0 / rate.value});
}

// Deviate of density proportional to x^(shape - 1) exp(-rate x - quad x^2) on x > 0, for
// shape >= 1, rate >= 0, quad >= 0 (not both 0). Since x^2 >= 2 m x - m^2, a Gamma(shape, rate
// + 2 m quad) candidate bounds the density; it is accepted with probability exp(-quad (x - m)^2).
// With m the mode the bound touches the density where most of its mass is, so nearly every
// candidate is kept when shape is large. NaN for arguments outside that range.
template <class Source>
double draw_gamma_quadratic_tilt(Source& src, double shape, double rate, double quad) {
  if (!(shape >= 1.0 && rate >= 0.0 && quad >= 0.0 && rate + quad > 0.0) ||
      !std::isfinite(rate + quad + shape)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Any m > 0 gives a bound; m = 0 does only when rate > 0 (shape 1, where the mode is 0).
  const double k = shape - 1.0;
  const double m = k > 0.0      ? 2.0 * k / (rate + std::sqrt(rate * rate + 8.0 * quad * k))
                   : rate > 0.0 ? 0.0
                                : std::sqrt(0.5 / quad);
  const Rate candidate_rate{rate + 2.0 * m * quad};
  for (;;) {
    const double x = draw_gamma(src, shape, candidate_rate);
    const double d = x - m;
    if (src.draw_uniform() <= std::exp(-quad * (d * d))) {
      return x;
    }
  }
}

// Generalized inverse Gaussian deviate: density proportional to x^(shape - 1) exp(-a / x - b x)
// on x > 0, for shape >= 1 and a, b > 0. With x = sqrt(a / b) y, y has density proportional to
// y^(shape - 1) exp(-(w / 2)(y + 1 / y)), w = 2 sqrt(a b), drawn by the ratio of uniforms shifted
// to its mode (Dagpunar; in the form of Hoermann and Leydold 2014): the bounding rectangle's
// sides are the two positive roots of a cubic, in closed form. One pair of uniforms per attempt.
// NaN for arguments outside that range.
template <class Source>
double draw_gig(Source& src, double shape, double a, double b) {
  if (!(shape >= 1.0 && a > 0.0 && b > 0.0) || !std::isfinite(shape + a + b)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double w = 2.0 * std::sqrt(a * b);
  const double t = shape - 1.0;
  const double mode = (t + std::sqrt(t * t + w * w)) / w;
  // Half the log density relative to the mode's, so that sqrt(f(y) / f(mode)) cannot overflow.
  const double log_top = t * std::log(mode) - 0.5 * w * (mode + 1.0 / mode);
  const auto half_ratio = [&](double y) {
    return std::exp(0.5 * ((t * std::log(y) - 0.5 * w * (y + 1.0 / y)) - log_top));
  };
  // Extremes of (y - mode) sqrt(f(y)): the roots of y^3 + c2 y^2 + c1 y + c0 on either side of
  // the mode (the third is negative), from the depressed cubic by the trigonometric formula.
  const double c2 = -(2.0 * (shape + 1.0) / w + mode);
  const double c1 = 2.0 * t * mode / w - 1.0;
  const double c0 = mode;
  const double p = c1 - c2 * c2 / 3.0;
  const double q = (2.0 * c2 * c2 * c2) / 27.0 - (c2 * c1) / 3.0 + c0;
  const double phi = std::acos(std::clamp(-(q / 2.0) * std::sqrt(-27.0 / (p * p * p)), -1.0, 1.0));
  const double radius = 2.0 * std::sqrt(-p / 3.0);
  const double y_high = radius * std::cos(phi / 3.0) - c2 / 3.0;
  const double y_low = radius * std::cos(phi / 3.0 + 2.0 * kTwoPi / 3.0) - c2 / 3.0;
  const double u_high = (y_high - mode) * half_ratio(y_high);
  const double u_low = (y_low - mode) * half_ratio(y_low);
  const double scale = std::sqrt(a / b);
  for (;;) {
    const UniformPair r = src.draw_uniform_pair();
    const double v = r.second;
    const double y = (u_low + (u_high - u_low) * r.first) / v + mode;
    if (y > 0.0 && v <= half_ratio(y)) {
      return scale * y;
    }
  }
}

// Standard normal deviate conditioned on exceeding `a`: plain rejection below kNaiveLimit,
// exponential rejection from it on. Two uniforms per attempt, always as one pair.
// A NaN point, for which no attempt could ever succeed, returns NaN at once without drawing.
template <class Source>
double draw_truncnormal(Source& src, double a) {
  if (std::isnan(a)) {
    return a;
  }
  if (a < kNaiveLimit) {
    for (;;) {
      const double t = draw_normal(src);
      if (t > a) {
        return t;
      }
    }
  }
  for (;;) {
    const UniformPair u = src.draw_uniform_pair();
    const double e = -std::log(u.first) / a;
    if (std::exp(-(e * e) / 2.0) > u.second) {
      return a + e;
    }
  }
}

// The latent law of the binary family with observation-level precisions, their weights and
// precision factors integrated out: u has the density
// tau (1 - tau) (1 + 2 rho_tau(u) / df)^-(df/2 + 1) (a gamma scale mixture of asymmetric-Laplace
// laws with precision 1 and tau-th quantile 0), whose distribution function is
// tau (1 + 2 (1 - tau) |u| / df)^(-df/2) below 0 and 1 - (1 - tau) (1 + 2 tau u / df)^(-df/2)
// above. A deviate of it conditioned on u > t (`above`) or u < t, by inverting the tail on the
// side it falls: one uniform, whatever t. NaN for a NaN t, without drawing.
template <class Source>
double draw_truncated_ald_mixture(Source& src, double tau, double df, double t, bool above) {
  if (std::isnan(t)) {
    return t;
  }
  const double power = -2.0 / df;
  // The mass below u <= 0 and above u >= 0, and where a given mass lies.
  const auto lower_mass = [&](double u) {
    return tau * std::pow(1.0 + 2.0 * (1.0 - tau) * -u / df, -0.5 * df);
  };
  const auto upper_mass = [&](double u) {
    return (1.0 - tau) * std::pow(1.0 + 2.0 * tau * u / df, -0.5 * df);
  };
  const auto below_at = [&](double mass) {
    return -(df / (2.0 * (1.0 - tau))) * (std::pow(mass / tau, power) - 1.0);
  };
  const auto above_at = [&](double mass) {
    return (df / (2.0 * tau)) * (std::pow(mass / (1.0 - tau), power) - 1.0);
  };
  const double share = 1.0 - src.draw_uniform();  // in (0, 1]
  if (above) {
    if (t >= 0.0) {
      return above_at(share * upper_mass(t));
    }
    const double mass = share * (1.0 - lower_mass(t));  // counted from the top
    return mass <= 1.0 - tau ? above_at(mass) : below_at(1.0 - mass);
  }
  if (t <= 0.0) {
    return below_at(share * lower_mass(t));
  }
  const double mass = share * (1.0 - upper_mass(t));  // counted from the bottom
  return mass < tau ? below_at(mass) : above_at(1.0 - mass);
}

}  // namespace qrshrink
