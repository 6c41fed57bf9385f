// Lasso plus ridge, proper (docs/priors.md derives every step):
//   p(beta, omega, lambda2, kappa) ∝ prod_j N(beta_j | 0, 1/omega_j) Exp(1/omega_j | rate lambda2/2)
//                                           N(beta_j | 0, 1/kappa)
//                                  × Gamma(lambda2 | a, b) Gamma(kappa | a', b').
// Given lambda2 and kappa the log prior of beta_j is -sqrt(lambda2) |beta_j| - kappa beta_j^2 / 2,
// the elastic-net penalty. The product over j runs over the penalised coefficients.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/deviates.hpp"
#include "samplers/priors/prior_interface.hpp"

namespace qrshrink {

class LassoRidgePrior {
 public:
  static constexpr bool kShrinks = true;
  static constexpr std::array<SeriesShape, 3> kSeries{
      {{"omega", true}, {"lambda2", false}, {"kappa", false}}};

  explicit LassoRidgePrior(const PriorContext& c)
      : settings_(c.options.prior), mask_(c.mask), omega_(c.mask.size(), 1.0) {}

  template <class Source>
  void before_coefficients(Source& /*src*/, const PriorStepInputs& /*in*/) {}

  PriorPrecision precision() const { return {omega_.data(), kappa_}; }
  bool forces_zero(std::size_t /*j*/) const { return false; }

  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_omega(src, in.beta);
    update_lambda2(src);
    update_kappa(src, in.beta);
  }

  // omega_j | beta_j, lambda2 ~ inverse Gaussian, mean sqrt(lambda2) / |beta_j|, shape lambda2.
  template <class Source>
  void update_omega(Source& src, const double* beta) {
    const double lambda = std::sqrt(lambda2_);
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        omega_[j] = draw_invgauss<InvGaussForm::kStable>(src, lambda / std::fabs(beta[j]), lambda2_);
      }
    }
  }

  // lambda2 | omega ~ Gamma(a + p, rate b + sum_j (1/omega_j) / 2).
  template <class Source>
  void update_lambda2(Source& src) {
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        sum += 1.0 / omega_[j];
      }
    }
    const double count = static_cast<double>(mask_.count());
    lambda2_ = draw_gamma(src, settings_.lasso_shape + count, Rate{settings_.lasso_rate + 0.5 * sum});
  }

  // kappa | beta ~ Gamma(a' + p/2, rate b' + sum_j beta_j^2 / 2).
  template <class Source>
  void update_kappa(Source& src, const double* beta) {
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        sum += beta[j] * beta[j];
      }
    }
    const double count = static_cast<double>(mask_.count());
    kappa_ = draw_gamma(src, settings_.ridge_shape + 0.5 * count,
                        Rate{settings_.ridge_rate + 0.5 * sum});
  }

  void record(double* const* targets, std::size_t row, std::size_t rows) const {
    record_row(targets[0], omega_.data(), mask_.size(), row, rows);
    record_row(targets[1], &lambda2_, 1, row, rows);
    record_row(targets[2], &kappa_, 1, row, rows);
  }

  // Density of (beta, omega, lambda2, kappa), omega_j's with the Jacobian of 1/omega_j.
  double log_density(const double* beta) const {
    double sum = (settings_.lasso_shape - 1.0) * std::log(lambda2_) - settings_.lasso_rate * lambda2_ +
                 (settings_.ridge_shape - 1.0) * std::log(kappa_) - settings_.ridge_rate * kappa_;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      const double b2 = beta[j] * beta[j];
      sum += 0.5 * std::log(omega_[j]) - 0.5 * omega_[j] * b2 +  // N(beta_j | 0, 1/omega_j)
             std::log(0.5 * lambda2_) - 0.5 * lambda2_ / omega_[j] -
             2.0 * std::log(omega_[j]) +                       // Exp(1/omega_j), Jacobian
             0.5 * std::log(kappa_) - 0.5 * kappa_ * b2;       // N(beta_j | 0, 1/kappa)
    }
    return sum;
  }

 protected:
  const PriorSettings& settings_;
  const CoefficientMask& mask_;
  std::vector<double> omega_;
  double lambda2_ = 1.0, kappa_ = 1.0;
};

}  // namespace qrshrink
