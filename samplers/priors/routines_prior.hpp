// The exported routines' own prior steps, exactly as the routines compute them: omega before
// the coefficients; s, psi, phi, lambda2 (Metropolis-Hastings), s_rate and s_shape
// (Metropolis-Hastings) after sigma. They are not the conditionals of one written density
// (docs/calibrated-sampler.md lists how); the library's own runs use the other priors.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/gamma_function.hpp"
#include "samplers/priors/prior_interface.hpp"

namespace qrshrink {

// Constants of the routines' prior steps that the two families set differently.
struct RoutinesConstants {
  double coefficient_zero_threshold;  // a coefficient whose omega exceeds this is set to 0
  double s_rate_cap;                  // what replaces an s_rate draw above kSRateCapTest
  double s_shape_floor;               // s_shape below this is raised to it
  bool ridge_factor_half_last;        // order of the factors of the psi step's ridge term
};

// 1e-6, 0.01 and 0.2 in single precision, widened.
inline constexpr double kCoefficientSquareOffset = 9.999999974752427e-07;
inline constexpr double kSRateCapTest = 0.009999999776482582;

inline constexpr RoutinesConstants kContinuousConstants{3500.0, 0.009999999776482582,
                                                        0.20000000298023224, true};
inline constexpr RoutinesConstants kBinaryConstants{1e10, 0.01, 0.2, false};

inline const RoutinesConstants& routines_constants(Family f) {
  return f == Family::kBinary ? kBinaryConstants : kContinuousConstants;
}

class RoutinesPrior {
 public:
  static constexpr bool kShrinks = true;
  // Its steps are not the conditionals of a normal prior of beta given omega and s.
  static constexpr bool kNormalGivenVariables = false;
  static constexpr std::array<SeriesShape, 4> kSeries{
      {{"omega", true}, {"s", true}, {"s_shape", false}, {"s_rate", false}}};

  explicit RoutinesPrior(const PriorContext& c)
      : prob_(c.problem),
        mask_(c.mask),
        fc_(routines_constants(c.problem.family)),
        stable_invgauss_(c.options.stable_invgauss),
        // p as passed when every coefficient is shrunk
        penalised_count_(c.mask.all_penalised() ? static_cast<double>(c.problem.p)
                                                : static_cast<double>(c.mask.count())),
        omega_(c.mask.size(), 1.0),
        s_(c.mask.size(), 1.0),
        scratch_a_(c.mask.size()),
        scratch_b_(c.mask.size()) {}

  // omega_j = 1 / IG(mu_j, beta_j^2 + eps), mu_j = sqrt((beta_j^2 + eps) / (s_j sigma)).
  template <class Source>
  void before_coefficients(Source& src, const PriorStepInputs& in) {
    const std::size_t p = mask_.size();
    double* b = scratch_a_.data();
    double* mu = scratch_b_.data();
    for (std::size_t j = 0; j < p; ++j) {
      b[j] = in.beta[j] * in.beta[j] + kCoefficientSquareOffset;
      mu[j] = std::sqrt(b[j] / (s_[j] * in.sigma));
    }
    for (std::size_t j = 0; j < p; ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      omega_[j] = stable_invgauss_ ? draw_invgauss<InvGaussForm::kStable>(src, mu[j], b[j])
                                   : draw_invgauss(src, mu[j], b[j]);
    }
    for (std::size_t j = 0; j < p; ++j) {
      if (mask_.penalised(j)) {
        omega_[j] = 1.0 / omega_[j];
      }
    }
  }

  PriorPrecision precision() const { return {omega_.data(), (phi_ / psi_) * lambda2_}; }
  bool forces_zero(std::size_t j) const { return omega_[j] > fc_.coefficient_zero_threshold; }

  template <class Source>
  void after_likelihood(Source& src, const PriorStepInputs& in) {
    update_s(src);
    update_psi(src, in.beta);
    update_phi(src, in.beta);
    update_lambda2(src, in.beta, *in.accepted);
    update_s_rate(src);
    update_s_shape(src, *in.accepted);
  }

  void record(double* const* targets, std::size_t row, std::size_t rows) const {
    record_row(targets[0], omega_.data(), mask_.size(), row, rows);
    record_row(targets[1], s_.data(), mask_.size(), row, rows);
    record_row(targets[2], &s_shape_, 1, row, rows);
    record_row(targets[3], &s_rate_, 1, row, rows);
  }

  // The steps define no joint density.
  double log_density(const double* /*beta*/) const {
    return std::numeric_limits<double>::quiet_NaN();
  }

 private:
  template <class Source>
  void update_s(Source& src) {
    const double shape = 1.0 + s_shape_;
    double* scale = scratch_a_.data();
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      scale[j] = s_rate_ + phi_ / ((2.0 * omega_[j]) * psi_);
    }
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        // The routines pass this rate-like sum as the scale.
        s_[j] = draw_gamma(src, shape, Scale{scale[j]});
      }
    }
  }

  // psi: the reciprocal of a gamma draw.
  template <class Source>
  void update_psi(Source& src, const double* beta) {
    const double lp = lambda2_ * phi_;
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      const double b2 = beta[j] * beta[j];
      const double ridge_term = fc_.ridge_factor_half_last ? (b2 * lp) * 0.5 : (0.5 * lp) * b2;
      sum = sum + ((s_[j] * phi_) / (2.0 * omega_[j]) + ridge_term);
    }
    const double shape = prob_.hyper_a + penalised_count_;
    psi_ = 1.0 / draw_gamma(src, shape, Rate{sum + prob_.hyper_b});
  }

  template <class Source>
  void update_phi(Source& src, const double* beta) {
    const double two_psi = 2.0 * psi_;
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (!mask_.penalised(j)) {
        continue;
      }
      const double b2 = beta[j] * beta[j];
      sum = sum + (s_[j] / (omega_[j] * two_psi) + (b2 * lambda2_) / two_psi);
    }
    const double shape = (penalised_count_ + prob_.hyper_a) + 0.5;
    // The routines pass the sum as the scale.
    phi_ = draw_gamma(src, shape, Scale{sum + prob_.hyper_b});
  }

  template <class Source>
  void update_lambda2(Source& src, const double* beta, std::int64_t& accepted) {
    double proposal;
    do {
      proposal = lambda2_ + prob_.mh_sd * draw_normal(src);
    } while (proposal <= 0.0);
    double q = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        q = q + beta[j] * beta[j];
      }
    }
    const auto log_target = [&](double w) { return -(((0.5 * w) * phi_) * q) / psi_; };
    if (mh_accept(src, log_target(proposal) - log_target(lambda2_), accepted)) {
      lambda2_ = proposal;
    }
  }

  template <class Source>
  void update_s_rate(Source& src) {
    double sum = 0.0;
    for (std::size_t j = 0; j < mask_.size(); ++j) {
      if (mask_.penalised(j)) {
        sum = sum + s_[j];
      }
    }
    const double shape = penalised_count_ * s_shape_;
    // The routines pass the sum as the scale.
    s_rate_ = draw_gamma(src, shape, Scale{sum});
    if (s_rate_ > kSRateCapTest) {
      s_rate_ = fc_.s_rate_cap;
    }
  }

  template <class Source>
  void update_s_shape(Source& src, std::int64_t& accepted) {
    double proposal;
    do {
      proposal = s_shape_ + prob_.mh_sd * draw_normal(src);
    } while (proposal <= 0.0);
    const double* values = s_.data();
    std::int32_t count = prob_.p;
    if (!mask_.all_penalised()) {
      double* packed = scratch_b_.data();
      count = 0;
      for (std::size_t j = 0; j < mask_.size(); ++j) {
        if (mask_.penalised(j)) {
          packed[count++] = s_[j];
        }
      }
      values = packed;
    }
    const double log_new = shape_log_target(proposal, count, s_rate_, values);
    const double log_old = shape_log_target(s_shape_, count, s_rate_, values);
    if (mh_accept(src, log_new - log_old, accepted)) {
      s_shape_ = proposal;
    }
    if (s_shape_ < fc_.s_shape_floor) {
      s_shape_ = fc_.s_shape_floor;
    }
  }

  const Problem& prob_;
  const CoefficientMask& mask_;
  const RoutinesConstants& fc_;
  const bool stable_invgauss_;
  const double penalised_count_;
  std::vector<double> omega_, s_;
  std::vector<double> scratch_a_, scratch_b_;
  double psi_ = 1.0, phi_ = 1.0, lambda2_ = 1.0, s_shape_ = 1.0, s_rate_ = 1.0;
};

// Where the routines' outputs go, as a run's targets; `omega` may be null.
struct RoutinesOutputs {
  double* beta = nullptr;
  double* s = nullptr;
  double* s_shape = nullptr;
  double* s_rate = nullptr;
  double* omega = nullptr;
  double* accept_stat = nullptr;

  DrawTargets targets() const {
    DrawTargets t;
    t.beta = beta;
    t.prior[0] = omega;
    t.prior[1] = s;
    t.prior[2] = s_shape;
    t.prior[3] = s_rate;
    t.accept_stat = accept_stat;
    return t;
  }
};

}  // namespace qrshrink
