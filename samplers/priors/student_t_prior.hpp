// Independent Student-t priors of fixed scale, weakly informative (docs/priors.md):
//   beta_j | psi_j ~ N(0, s^2 psi_j),  psi_j ~ IG(nu/2, nu/2)      (beta_j ~ t_nu(0, s)),
// IG(a, b) the inverse-gamma law of shape a and scale b, nu = t_df, s = t_scale times the
// latent error's sd for a binary response (in the data's units of a standardised continuous
// response otherwise). Nothing is learned across coefficients, so the prior's strength does not
// grow with p.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/deviates.hpp"
#include "samplers/priors/prior_interface.hpp"

namespace qrshrink {

// The sd of the asymmetric-Laplace error of scale 1 at quantile level tau: the unit in which a
// binary response's latent coefficients are measured.
inline double asymmetric_laplace_sd(double tau) {
  return std::sqrt((1.0 - 2.0 * tau + 2.0 * tau * tau) / (tau * tau * (1.0 - tau) * (1.0 - tau)));
}

// The scale s of the Student-t prior for this problem.
inline double student_t_scale(const Problem& problem, const PriorSettings& settings) {
  return problem.family == Family::kBinary ? settings.t_scale * asymmetric_laplace_sd(problem.tau)
                                           : settings.t_scale;
}

class StudentTPrior {
 public:
  static constexpr bool kShrinks = true;
  static constexpr std::array<SeriesShape, 1> kSeries{{{"local_scale2", true}}};

  explicit StudentTPrior(const PriorContext& c)
      : mask_(c.mask),
        df_(c.options.prior.t_df),
        scale2_(student_t_scale(c.problem, c.options.prior) *
                student_t_scale(c.problem, c.options.prior)),
        psi_(c.mask.size(), 1.0),
        precision_(c.mask.size(), 1.0 / scale2_) {}

  template <class Source>
  void before_coefficients(Source& /*src*/, const PriorStepInputs& /*in*/) {}

  PriorPrecision precision() const { return {precision_.data(), 0.0}; }
  bool forces_zero(std::size_t /*j*/) const { return false; }

  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_mixing(src, in.beta);
  }

  // psi_j | beta_j ~ IG((nu + 1)/2, (nu + beta_j^2 / s^2) / 2).
  template <class Source>
  void update_mixing(Source& src, const double* beta) {
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        psi_[j] = 1.0 / draw_gamma(src, 0.5 * (df_ + 1.0),
                                   Rate{0.5 * (df_ + beta[j] * beta[j] / scale2_)});
        precision_[j] = 1.0 / (scale2_ * psi_[j]);
      }
    }
  }

  void record(double* const* targets, std::size_t row, std::size_t rows) const {
    record_row(targets[0], psi_.data(), mask_.size(), row, rows);
  }

  // Density of (beta, psi).
  double log_density(const double* beta) const {
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      const double var = scale2_ * psi_[j];
      sum += -0.5 * std::log(var) - 0.5 * beta[j] * beta[j] / var  // N(beta_j | 0, s^2 psi_j)
             - (0.5 * df_ + 1.0) * std::log(psi_[j]) - 0.5 * df_ / psi_[j];  // IG(nu/2, nu/2)
    }
    return sum;
  }

 protected:
  const CoefficientMask& mask_;
  const double df_;
  const double scale2_;  // s^2
  std::vector<double> psi_, precision_;
};

}  // namespace qrshrink
