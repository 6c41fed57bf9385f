// Horseshoe (Carvalho, Polson and Scott), in the auxiliary inverse-gamma form of Makalic and
// Schmidt, so that every step is conjugate (docs/priors.md):
//   beta_j | lambda_j^2, tau^2 ~ N(0, lambda_j^2 tau^2),
//   lambda_j^2 | nu_j ~ IG(1/2, 1/nu_j),  nu_j ~ IG(1/2, 1)      (lambda_j ~ C+(0, 1)),
//   tau^2 | xi ~ IG(1/2, 1/xi),           xi ~ IG(1/2, 1/s^2)    (tau ~ C+(0, s)),
// IG(a, b) the inverse-gamma law of shape a and scale b, s = global_scale.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/deviates.hpp"
#include "samplers/priors/prior_interface.hpp"

namespace qrshrink {

// IG(shape, scale b): the reciprocal of a Gamma(shape, rate b) deviate.
template <class Source>
double draw_inverse_gamma(Source& src, double shape, double scale) {
  return 1.0 / draw_gamma(src, shape, Rate{scale});
}

class HorseshoePrior {
 public:
  static constexpr bool kShrinks = true;
  static constexpr std::array<SeriesShape, 2> kSeries{
      {{"local_scale2", true}, {"global_scale2", false}}};

  explicit HorseshoePrior(const PriorContext& c)
      : mask_(c.mask),
        inv_scale2_(1.0 / (c.options.prior.global_scale * c.options.prior.global_scale)),
        scale_move_(c.options.prior.horseshoe_scale_move),
        local2_(c.mask.size(), 1.0),
        nu_(c.mask.size(), 1.0),
        precision_(c.mask.size(), 1.0) {}

  template <class Source>
  void before_coefficients(Source& /*src*/, const PriorStepInputs& /*in*/) {}

  PriorPrecision precision() const { return {precision_.data(), 0.0}; }
  bool forces_zero(std::size_t /*j*/) const { return false; }

  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_local(src, in.beta);
    update_global(src, in.beta);
    rescale_global_local(src);
    set_precision();
  }

  // lambda_j^2 | . ~ IG(1, 1/nu_j + beta_j^2 / (2 tau^2)); nu_j | . ~ IG(1, 1 + 1/lambda_j^2).
  template <class Source>
  void update_local(Source& src, const double* beta) {
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        local2_[j] = draw_inverse_gamma(src, 1.0, 1.0 / nu_[j] + 0.5 * beta[j] * beta[j] / global2_);
        nu_[j] = draw_inverse_gamma(src, 1.0, 1.0 + 1.0 / local2_[j]);
      }
    }
  }

  // tau^2 | . ~ IG((p + 1)/2, 1/xi + sum_j beta_j^2 / (2 lambda_j^2)); xi | . ~ IG(1, 1/s^2 + 1/tau^2).
  template <class Source>
  void update_global(Source& src, const double* beta) {
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        sum += beta[j] * beta[j] / local2_[j];
      }
    }
    const double count = static_cast<double>(mask_.count());
    global2_ = draw_inverse_gamma(src, 0.5 * (count + 1.0), 1.0 / xi_ + 0.5 * sum);
    xi_ = draw_inverse_gamma(src, 1.0, inv_scale2_ + 1.0 / global2_);
  }

  // tau^2 -> g tau^2 with every lambda_j^2 -> lambda_j^2 / g: each lambda_j^2 tau^2, and so the
  // law of the coefficients, stays as it is, and this is the direction in which the steps above
  // move slowly (tau^2 given the lambda_j^2 is tight). g is drawn from its conditional under the
  // scale group (Liu and Sabatti 2000), the density of the moved state times the Jacobian
  // g^(1 - p) and the group's measure dg / g: g^((p - 1)/2 - 1) exp(-A / g - B g), with
  // A = 1 / (xi tau^2) and B = sum_j 1 / (nu_j lambda_j^2), a generalized inverse Gaussian law.
  // Left out below three penalised coefficients, where that law's shape is under 1, and when
  // the options turn it off.
  template <class Source>
  void rescale_global_local(Source& src) {
    if (!scale_move_ || mask_.count() < 3) {
      return;
    }
    double b = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        b += 1.0 / (nu_[j] * local2_[j]);
      }
    }
    const double count = static_cast<double>(mask_.count());
    const double g = draw_gig(src, 0.5 * (count - 1.0), 1.0 / (xi_ * global2_), b);
    if (!(g > 0.0) || !std::isfinite(g)) {
      return;  // arguments out of double range: the move is skipped, the state kept
    }
    global2_ *= g;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        local2_[j] /= g;
      }
    }
  }

  void set_precision() {
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      precision_[j] = 1.0 / (local2_[j] * global2_);
    }
  }

  void record(double* const* targets, std::size_t row, std::size_t rows) const {
    record_row(targets[0], local2_.data(), mask_.size(), row, rows);
    record_row(targets[1], &global2_, 1, row, rows);
  }

  // Density of (beta, lambda^2, nu, tau^2, xi).
  double log_density(const double* beta) const {
    // log IG(x | 1/2, b) up to a constant: (1/2) log b - (3/2) log x - b / x.
    const auto half_ig = [](double x, double b) { return 0.5 * std::log(b) - 1.5 * std::log(x) - b / x; };
    double sum = half_ig(global2_, 1.0 / xi_) + half_ig(xi_, inv_scale2_);
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      const double var = local2_[j] * global2_;
      sum += -0.5 * std::log(var) - 0.5 * beta[j] * beta[j] / var + half_ig(local2_[j], 1.0 / nu_[j]) +
             half_ig(nu_[j], 1.0);
    }
    return sum;
  }

 protected:
  const CoefficientMask& mask_;
  const double inv_scale2_;  // 1 / global_scale^2
  const bool scale_move_;
  std::vector<double> local2_, nu_, precision_;
  double global2_ = 1.0, xi_ = 1.0;
};

}  // namespace qrshrink
