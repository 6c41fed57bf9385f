// Independent Student-t priors of fixed scales, weakly informative (docs/priors.md):
//   beta_j | psi_j ~ N(0, s_j^2 psi_j),  psi_j ~ IG(nu/2, nu/2)      (beta_j ~ t_nu(0, s_j)),
// IG(a, b) the inverse-gamma law of shape a and scale b, nu = t_df. The scale s_j is t_scale
// times coefficient j's unit-information sd, sqrt of the j-th diagonal element of (X'X / n)^-1
// (the unpenalised columns included, so they are partialled out), when the design identifies
// the coefficients (n > p, X'X positive definite; otherwise 1); for a binary response it is
// also multiplied by the latent error's sd. Nothing is learned across coefficients, so the
// prior's strength does not grow with p, and a coefficient the design can barely tell from
// the others gets a prior as wide as the data's own uncertainty about it.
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

// sqrt of the diagonal of (X'X / n)^-1, by a Cholesky factorisation of X'X / n; all 1 when
// n <= p or the factorisation fails (the design does not identify the coefficients).
inline std::vector<double> unit_information_sds(const Problem& problem) {
  const std::size_t n = problem.n > 0 ? static_cast<std::size_t>(problem.n) : 0;
  const std::size_t p = problem.p > 0 ? static_cast<std::size_t>(problem.p) : 0;
  std::vector<double> sds(p, 1.0);
  if (n <= p || problem.x == nullptr) {
    return sds;
  }
  std::vector<double> a(p * p, 0.0);  // lower triangle of X'X / n, then its Cholesky factor
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sum += problem.x[j * n + i] * problem.x[k * n + i];
      }
      a[j * p + k] = sum / static_cast<double>(n);
    }
  }
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      double sum = a[j * p + k];
      for (std::size_t m = 0; m < k; ++m) {
        sum -= a[j * p + m] * a[k * p + m];
      }
      if (k == j) {
        if (!(sum > 0.0) || !std::isfinite(sum)) {
          return std::vector<double>(p, 1.0);
        }
        a[j * p + j] = std::sqrt(sum);
      } else {
        a[j * p + k] = sum / a[k * p + k];
      }
    }
  }
  // Column c of L^-1 by forward substitution; diag(A^-1)_j = sum_r (L^-1)_{r j}^2.
  std::vector<double> col(p);
  for (std::size_t c = 0; c < p; ++c) {
    double sq = 0.0;
    for (std::size_t r = c; r < p; ++r) {
      double sum = r == c ? 1.0 : 0.0;
      for (std::size_t m = c; m < r; ++m) {
        sum -= a[r * p + m] * col[m];
      }
      col[r] = sum / a[r * p + r];
      sq += col[r] * col[r];
    }
    sds[c] = std::sqrt(sq);
  }
  return sds;
}

// The scales s_j of the Student-t prior for this problem.
inline std::vector<double> student_t_scales(const Problem& problem, const PriorSettings& settings) {
  const double unit = problem.family == Family::kBinary
                          ? settings.t_scale * asymmetric_laplace_sd(problem.tau)
                          : settings.t_scale;
  std::vector<double> scales = unit_information_sds(problem);
  for (double& s : scales) {
    s *= unit;
  }
  return scales;
}

class StudentTPrior {
 public:
  static constexpr bool kShrinks = true;
  static constexpr std::array<SeriesShape, 1> kSeries{{{"local_scale2", true}}};

  explicit StudentTPrior(const PriorContext& c)
      : mask_(c.mask),
        df_(c.options.prior.t_df),
        scale2_(student_t_scales(c.problem, c.options.prior)),
        psi_(c.mask.size(), 1.0),
        precision_(c.mask.size()) {
    for (double& s : scale2_) {
      s *= s;
    }
    for (std::size_t j = 0; j < precision_.size(); ++j) {
      precision_[j] = 1.0 / scale2_[j];
    }
  }

  template <class Source>
  void before_coefficients(Source& /*src*/, const PriorStepInputs& /*in*/) {}

  PriorPrecision precision() const { return {precision_.data(), 0.0}; }
  bool forces_zero(std::size_t /*j*/) const { return false; }

  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_mixing(src, in.beta);
  }

  // psi_j | beta_j ~ IG((nu + 1)/2, (nu + beta_j^2 / s_j^2) / 2).
  template <class Source>
  void update_mixing(Source& src, const double* beta) {
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        psi_[j] = 1.0 / draw_gamma(src, 0.5 * (df_ + 1.0),
                                   Rate{0.5 * (df_ + beta[j] * beta[j] / scale2_[j])});
        precision_[j] = 1.0 / (scale2_[j] * psi_[j]);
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
      const double var = scale2_[j] * psi_[j];
      sum += -0.5 * std::log(var) - 0.5 * beta[j] * beta[j] / var  // N(beta_j | 0, s_j^2 psi_j)
             - (0.5 * df_ + 1.0) * std::log(psi_[j]) - 0.5 * df_ / psi_[j];  // IG(nu/2, nu/2)
    }
    return sum;
  }

 protected:
  const CoefficientMask& mask_;
  const double df_;
  std::vector<double> scale2_;  // s_j^2
  std::vector<double> psi_, precision_;
};

}  // namespace qrshrink
