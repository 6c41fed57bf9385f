// The Gibbs sampler behind both exported routines: call frame, recording and sweep.
//
// The continuous and the binary sampler run the same sweep; what differs between them is
// collected in FamilyConstants and in the binary sweep's latent-response step. The uniform
// source is a template parameter, so the process-wide source, a per-chain source and a scripted
// source drive the same code.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "kernels/deviates.hpp"
#include "kernels/gamma_function.hpp"
#include "samplers/sampler_types.hpp"
#include "samplers/sweep_kernels.hpp"

namespace qrshrink {

// Constants of the sweep that the two families set differently.
struct FamilyConstants {
  double coefficient_zero_threshold;  // a coefficient whose omega exceeds this is set to 0
  double s_rate_cap;                  // what replaces an s_rate draw above kSRateCapTest
  double s_shape_floor;               // s_shape below this is raised to it
  bool ridge_factor_half_last;        // order of the factors of the psi step's ridge term
};

// 1e-6, 0.01 and 0.2 in single precision, widened.
inline constexpr double kCoefficientSquareOffset = 9.999999974752427e-07;
inline constexpr double kSRateCapTest = 0.009999999776482582;

inline constexpr FamilyConstants kContinuousConstants{3500.0, 0.009999999776482582,
                                                      0.20000000298023224, true};
inline constexpr FamilyConstants kBinaryConstants{1e10, 0.01, 0.2, false};

inline const FamilyConstants& family_constants(Family f) {
  return f == Family::kBinary ? kBinaryConstants : kContinuousConstants;
}

// Observer that never stops a run.
struct NoObserver {
  bool operator()(std::int32_t /*iter*/) const { return true; }
};

namespace detail {

// Largest element count whose byte offset the platform can still address.
inline constexpr std::uint64_t kMaxElements =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);

template <class Source>
class Sampler {
  // Test access: drives the sigma step alone with every other block pinned.
  template <class> friend struct SigmaStepProbe;

 public:
  Sampler(Source& src, const Problem& prob, const SamplerOptions& opt)
      : src_(src),
        prob_(prob),
        opt_(opt),
        fc_(family_constants(prob.family)),
        n_(prob.n > 0 ? static_cast<std::size_t>(prob.n) : 0),
        p_(prob.p > 0 ? static_cast<std::size_t>(prob.p) : 0),
        x_(prob.x) {}

  // Acquires and initialises the state; false when storage cannot be had.
  bool allocate() {
    try {
      beta_.assign(p_, 1.0);
      omega_.assign(p_, 1.0);
      s_.assign(p_, 1.0);
      coef_scratch_a_.resize(p_);
      coef_scratch_b_.resize(p_);
      v_.assign(n_, 1.0);
      two_v_.resize(n_);
      fitted_.resize(n_);
      obs_scratch_.resize(n_);
      if (opt_.algorithm == CoefficientAlgorithm::kIncremental) {
        column_sums_.resize(p_);
        for (std::size_t j = 0; j < p_; ++j) {
          double sum = 0.0;
          for (std::size_t i = 0; i < n_; ++i) {
            sum += column(j)[i];
          }
          column_sums_[j] = sum;
        }
      }
      if (prob_.family == Family::kBinary) {
        z_.resize(n_);
        z_sd_.resize(n_);
        outcome_.resize(n_);
      }
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  }

  template <class Observer>
  RunStatus run(const DrawTargets& out, std::int64_t nrec, Observer& observer);

 private:
  bool penalised(std::size_t j) const { return opt_.unpenalised == nullptr || !opt_.unpenalised[j]; }
  const double* column(std::size_t j) const { return x_ + j * n_; }

  void compute_fitted();
  bool sweep();
  bool update_latent_response();
  void update_weights(const double* response);
  void update_omega();
  void update_coefficients(const double* response);
  void update_sigma(const double* response);
  void update_s();
  void update_psi();
  void update_phi();
  void update_lambda2();
  void update_s_rate();
  void update_s_shape();
  bool accept(double log_ratio);

  Source& src_;
  const Problem& prob_;
  const SamplerOptions& opt_;
  const FamilyConstants& fc_;
  const std::size_t n_;
  const std::size_t p_;
  const double* const x_;

  double theta_ = 0.0;
  double zeta_ = 0.0;
  double penalised_count_ = 0.0;  // p as passed when every coefficient is shrunk

  std::vector<double> beta_, omega_, s_, v_, z_;
  std::vector<unsigned char> outcome_;
  double sigma_ = 1.0, psi_ = 1.0, phi_ = 1.0, lambda2_ = 1.0, s_shape_ = 1.0, s_rate_ = 1.0;
  std::int64_t accepted_ = 0;

  // Scratch: fitted_ holds x * beta for the current beta whenever fitted_valid_ is set.
  std::vector<double> two_v_, fitted_, obs_scratch_, z_sd_;
  std::vector<double> coef_scratch_a_, coef_scratch_b_;
  bool fitted_valid_ = false;
  // Incremental algorithm: when set, fitted_ holds this response minus x * beta.
  static constexpr int kResidualRefresh = 32;
  const double* residual_of_ = nullptr;
  int sweeps_since_refresh_ = 0;
  std::vector<double> column_sums_;  // sum over i of x_ij, for the incremental score
};

template <class Source>
template <class Observer>
RunStatus Sampler<Source>::run(const DrawTargets& out, std::int64_t nrec, Observer& observer) {
  const Problem& pr = prob_;
  // 1 - 2 tau; tau + tau is 2 tau exactly.
  theta_ = 1.0 - (pr.tau + pr.tau);
  zeta_ = pr.tau * (1.0 - pr.tau);
  if (opt_.unpenalised == nullptr) {
    penalised_count_ = static_cast<double>(pr.p);
  } else {
    std::size_t count = 0;
    for (std::size_t j = 0; j < p_; ++j) {
      count += penalised(j) ? 1 : 0;
    }
    penalised_count_ = static_cast<double>(count);
  }
  if (pr.family == Family::kBinary) {
    for (std::size_t i = 0; i < n_; ++i) {
      outcome_[i] = pr.y[i] == 0.0 ? 0 : 1;
    }
  }
  if (pr.family == Family::kBinary && opt_.sigma_update == SigmaUpdate::kConditional) {
    sigma_ = 1.0;
  }
  const double nsim = static_cast<double>(pr.nsim);
  // A 64-bit count: a 32-bit one would overflow after the last sweep when nsim = INT32_MAX.
  for (std::int64_t sweep_number = 1; sweep_number <= pr.nsim; ++sweep_number) {
    const auto iter = static_cast<std::int32_t>(sweep_number);
    if (!sweep()) {
      return RunStatus::kNumericalFailure;
    }
    if (iter % pr.thin == 0) {
      const std::size_t q = static_cast<std::size_t>(iter / pr.thin) - 1;
      const std::size_t rows = static_cast<std::size_t>(nrec);
      for (std::size_t j = 0; j < p_; ++j) {
        out.beta[j * rows + q] = beta_[j];
      }
      for (std::size_t j = 0; j < p_; ++j) {
        out.s[j * rows + q] = s_[j];
      }
      out.s_shape[q] = s_shape_;
      out.s_rate[q] = s_rate_;
      if (out.omega != nullptr) {
        for (std::size_t j = 0; j < p_; ++j) {
          out.omega[j * rows + q] = omega_[j];
        }
      }
    }
    *out.accept_stat = 1.0 - static_cast<double>(accepted_) / nsim;
    if (!observer(iter)) {
      return RunStatus::kStopped;
    }
  }
  return RunStatus::kCompleted;
}

// x * beta, each element summed over the columns in increasing order from 0. After an
// incremental coefficient step, for kResidualRefresh - 1 sweeps out of kResidualRefresh, the
// response minus the carried residual stands in for it (O(n), equal up to rounding); the full
// sum every kResidualRefresh sweeps keeps the rounding from drifting.
template <class Source>
void Sampler<Source>::compute_fitted() {
  if (residual_of_ != nullptr && sweeps_since_refresh_ + 1 < kResidualRefresh) {
    for (std::size_t i = 0; i < n_; ++i) {
      fitted_[i] = residual_of_[i] - fitted_[i];
    }
    ++sweeps_since_refresh_;
  } else {
    linear_predictor(x_, n_, p_, beta_.data(), fitted_.data());
    sweeps_since_refresh_ = 0;
  }
  residual_of_ = nullptr;
  fitted_valid_ = true;
}

template <class Source>
bool Sampler<Source>::sweep() {
  const double* response = prob_.y;
  if (prob_.family == Family::kBinary) {
    if (!update_latent_response()) {
      return false;
    }
    response = z_.data();
  }
  update_weights(response);
  update_omega();
  update_coefficients(response);
  update_sigma(response);
  update_s();
  update_psi();
  update_phi();
  update_lambda2();
  update_s_rate();
  update_s_shape();
  return true;
}

// Binary family, first step: a latent response for every observation, above 0 where the
// outcome is non-zero and below 0 where it is 0. False on a NaN truncation point.
template <class Source>
bool Sampler<Source>::update_latent_response() {
  if (!fitted_valid_) {
    compute_fitted();
  }
  double* z_mean = obs_scratch_.data();
  for (std::size_t i = 0; i < n_; ++i) {
    z_mean[i] = theta_ * v_[i] + fitted_[i];
  }
  for (std::size_t i = 0; i < n_; ++i) {
    z_sd_[i] = std::sqrt(2.0 * v_[i]);
  }
  for (std::size_t i = 0; i < n_; ++i) {
    double a = (0.0 - z_mean[i]) / z_sd_[i];
    if (outcome_[i] == 0) {
      a = -a;
    }
    if (std::isnan(a)) {
      return false;  // no rejection attempt could ever succeed
    }
    const double t = draw_truncnormal(src_, a);
    z_[i] = outcome_[i] != 0 ? z_mean[i] + z_sd_[i] * t : z_mean[i] - z_sd_[i] * t;
  }
  return true;
}

// Latent weights: v_i = 1 / IG(1 / |response_i - x_i'beta|, sigma / 2).
template <class Source>
void Sampler<Source>::update_weights(const double* response) {
  if (!fitted_valid_) {
    compute_fitted();
  }
  double* mean = obs_scratch_.data();
  for (std::size_t i = 0; i < n_; ++i) {
    const double r = response[i] - fitted_[i];
    mean[i] = std::sqrt(1.0 / (r * r));
  }
  const double h = 0.5 * sigma_;
  // Each deviate takes exactly three uniforms, so drawing a run of them ahead, in request
  // order, changes nothing but lets the deviates of the run overlap in the pipeline.
  UniformRun run;
  for (std::size_t i0 = 0; i0 < n_; i0 += UniformRun::kDeviates) {
    const std::size_t count = n_ - i0 < UniformRun::kDeviates ? n_ - i0 : UniformRun::kDeviates;
    run.fill_invgauss(src_, count);
    if (opt_.stable_invgauss) {
      for (std::size_t i = i0; i < i0 + count; ++i) {
        v_[i] = draw_invgauss<InvGaussForm::kStable>(run, mean[i], h);
      }
    } else {
      for (std::size_t i = i0; i < i0 + count; ++i) {
        v_[i] = draw_invgauss(run, mean[i], h);
      }
    }
  }
  for (std::size_t i = 0; i < n_; ++i) {
    v_[i] = 1.0 / v_[i];
    two_v_[i] = 2.0 * v_[i];
  }
}

// Per-coefficient prior precision terms: omega_j = 1 / IG(mu_j, beta_j^2 + eps).
template <class Source>
void Sampler<Source>::update_omega() {
  double* b = coef_scratch_a_.data();
  double* mu = coef_scratch_b_.data();
  for (std::size_t j = 0; j < p_; ++j) {
    b[j] = beta_[j] * beta_[j] + kCoefficientSquareOffset;
    mu[j] = std::sqrt(b[j] / (s_[j] * sigma_));
  }
  for (std::size_t j = 0; j < p_; ++j) {
    if (!penalised(j)) {
      continue;
    }
    omega_[j] = opt_.stable_invgauss ? draw_invgauss<InvGaussForm::kStable>(src_, mu[j], b[j])
                                     : draw_invgauss(src_, mu[j], b[j]);
  }
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j)) {
      omega_[j] = 1.0 / omega_[j];
    }
  }
}

// Coefficients one at a time. The exact algorithm forms each partial predictor as the running
// prefix over the columns before j (already redrawn) plus the columns after j added in order,
// which is the column-order sum over k != j term for term; at the end the prefix is x * beta.
// The incremental one carries the residual y - x * beta from one coefficient to the next.
template <class Source>
void Sampler<Source>::update_coefficients(const double* response) {
  const bool exact = opt_.algorithm == CoefficientAlgorithm::kExact;
  double* carried = fitted_.data();  // exact: sum over k < j; incremental: the residual
  if (exact) {
    for (std::size_t i = 0; i < n_; ++i) {
      carried[i] = 0.0;
    }
  } else {
    for (std::size_t i = 0; i < n_; ++i) {
      carried[i] = response[i] - fitted_[i];
    }
    double* weight = obs_scratch_.data();  // free until the next sweep
    for (std::size_t i = 0; i < n_; ++i) {
      weight[i] = 1.0 / two_v_[i];
    }
  }
  fitted_valid_ = false;
  const double ridge = (phi_ / psi_) * lambda2_;
  // The previous coefficient's column is folded into `carried` by the next kernel call.
  const double* pending_column = nullptr;
  double pending_amount = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    CoefficientScore score;
    if (exact) {
      score = exact_score({x_, n_, p_, j, beta_.data(), carried, pending_column, pending_amount,
                           response, two_v_.data(), v_.data(), theta_});
    } else {
      score = incremental_score(
          {column(j), n_, carried, pending_column, pending_amount, obs_scratch_.data()});
      score.t = (score.t + beta_[j] * score.sxx) - (0.5 * theta_) * column_sums_[j];
    }
    const double var = penalised(j) ? 1.0 / ((score.sxx * sigma_ + omega_[j]) + ridge)
                                    : 1.0 / (score.sxx * sigma_);
    const double mean = score.t * (var * sigma_);
    const double z = draw_normal(src_);
    double drawn = mean + std::sqrt(var) * z;
    if (std::isnan(drawn)) {
      drawn = beta_[j];  // keep the value before this draw
    }
    if (penalised(j) && omega_[j] > fc_.coefficient_zero_threshold) {
      drawn = 0.0;
    }
    pending_column = column(j);
    pending_amount = exact ? drawn : drawn - beta_[j];
    beta_[j] = drawn;
  }
  if (pending_column != nullptr) {
    if (exact) {
      for (std::size_t i = 0; i < n_; ++i) {
        carried[i] = carried[i] + pending_column[i] * pending_amount;
      }
    } else {
      for (std::size_t i = 0; i < n_; ++i) {
        carried[i] = carried[i] - pending_column[i] * pending_amount;
      }
    }
  }
  fitted_valid_ = exact;
  residual_of_ = exact ? nullptr : response;
}

// Likelihood precision. Afterwards fitted_ holds x * beta again for the exact algorithm.
template <class Source>
void Sampler<Source>::update_sigma(const double* response) {
  const bool exact = opt_.algorithm == CoefficientAlgorithm::kExact;
  if (prob_.family == Family::kBinary && opt_.sigma_update == SigmaUpdate::kConditional) {
    return;  // sigma stays at 1
  }
  if (exact && !fitted_valid_) {
    compute_fitted();
  }
  const bool conditional = opt_.sigma_update == SigmaUpdate::kConditional;
  const double* v = v_.data();
  double sum = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    // Incremental: fitted_ holds the residual response - x * beta.
    const double resid = exact ? response[i] - fitted_[i] : fitted_[i];
    const double e = resid - theta_ * v[i];
    sum = conditional ? sum + ((e * e) / (4.0 * v[i]) + zeta_ * v[i])
                      : sum + ((e * e) / two_v_[i] + zeta_ * v[i]);
  }
  const double shape = 1.5 * static_cast<double>(prob_.n) + prob_.hyper_a;
  if (conditional) {
    sigma_ = draw_gamma(src_, shape, 1.0 / (sum + prob_.hyper_b));
    return;
  }
  const double g = draw_gamma(src_, shape, sum + prob_.hyper_b);
  sigma_ = std::sqrt(g);
  if (sigma_ < 1.0) {
    sigma_ = 1.0 / sigma_;
  }
}

template <class Source>
void Sampler<Source>::update_s() {
  const double shape = 1.0 + s_shape_;
  double* scale = coef_scratch_a_.data();
  for (std::size_t j = 0; j < p_; ++j) {
    scale[j] = s_rate_ + phi_ / ((2.0 * omega_[j]) * psi_);
  }
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j)) {
      s_[j] = draw_gamma(src_, shape, scale[j]);
    }
  }
}

// psi: the reciprocal of a gamma draw.
template <class Source>
void Sampler<Source>::update_psi() {
  const double lp = lambda2_ * phi_;
  double sum = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    if (!penalised(j)) {
      continue;
    }
    const double b2 = beta_[j] * beta_[j];
    const double ridge_term = fc_.ridge_factor_half_last ? (b2 * lp) * 0.5 : (0.5 * lp) * b2;
    sum = sum + ((s_[j] * phi_) / (2.0 * omega_[j]) + ridge_term);
  }
  const double shape = prob_.hyper_a + penalised_count_;
  psi_ = 1.0 / draw_gamma(src_, shape, 1.0 / (sum + prob_.hyper_b));
}

template <class Source>
void Sampler<Source>::update_phi() {
  const double two_psi = 2.0 * psi_;
  double sum = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    if (!penalised(j)) {
      continue;
    }
    const double b2 = beta_[j] * beta_[j];
    sum = sum + (s_[j] / (omega_[j] * two_psi) + (b2 * lambda2_) / two_psi);
  }
  const double shape = (penalised_count_ + prob_.hyper_a) + 0.5;
  phi_ = draw_gamma(src_, shape, sum + prob_.hyper_b);
}

// Metropolis-Hastings acceptance: a ratio not below 1 (or NaN) accepts without a uniform.
template <class Source>
bool Sampler<Source>::accept(double log_ratio) {
  const double ratio = std::exp(log_ratio);
  const bool accepted = ratio < 1.0 ? src_.draw_uniform() <= ratio : true;
  if (accepted) {
    ++accepted_;
  }
  return accepted;
}

template <class Source>
void Sampler<Source>::update_lambda2() {
  double proposal;
  do {
    proposal = lambda2_ + prob_.mh_sd * draw_normal(src_);
  } while (proposal <= 0.0);
  double q = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j)) {
      q = q + beta_[j] * beta_[j];
    }
  }
  const auto log_target = [&](double w) { return -(((0.5 * w) * phi_) * q) / psi_; };
  if (accept(log_target(proposal) - log_target(lambda2_))) {
    lambda2_ = proposal;
  }
}

template <class Source>
void Sampler<Source>::update_s_rate() {
  double sum = 0.0;
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j)) {
      sum = sum + s_[j];
    }
  }
  const double shape = penalised_count_ * s_shape_;
  s_rate_ = draw_gamma(src_, shape, sum);
  if (s_rate_ > kSRateCapTest) {
    s_rate_ = fc_.s_rate_cap;
  }
}

template <class Source>
void Sampler<Source>::update_s_shape() {
  double proposal;
  do {
    proposal = s_shape_ + prob_.mh_sd * draw_normal(src_);
  } while (proposal <= 0.0);
  const double* values = s_.data();
  std::int32_t count = prob_.p;
  if (opt_.unpenalised != nullptr) {
    double* packed = coef_scratch_b_.data();
    count = 0;
    for (std::size_t j = 0; j < p_; ++j) {
      if (penalised(j)) {
        packed[count++] = s_[j];
      }
    }
    values = packed;
  }
  const double log_new = shape_log_target(proposal, count, s_rate_, values);
  const double log_old = shape_log_target(s_shape_, count, s_rate_, values);
  if (accept(log_new - log_old)) {
    s_shape_ = proposal;
  }
  if (s_shape_ < fc_.s_shape_floor) {
    s_shape_ = fc_.s_shape_floor;
  }
}

}  // namespace detail

// Runs one sampler from the start values: nsim sweeps, every thin-th recorded into `out`.
// `observer(iter)` is called after each sweep; returning false stops the run.
template <class Source, class Observer = NoObserver>
RunStatus run_sampler(Source& src, const Problem& prob, const SamplerOptions& opt,
                      const DrawTargets& out, Observer&& observer = Observer{}) {
  if (prob.nsim <= 0) {
    return RunStatus::kNothingToDo;
  }
  if (prob.thin <= 0) {
    return RunStatus::kRefused;
  }
  const std::int64_t nrec = record_count(prob.nsim, prob.thin);
  const std::uint64_t n = prob.n > 0 ? static_cast<std::uint64_t>(prob.n) : 0;
  const std::uint64_t p = prob.p > 0 ? static_cast<std::uint64_t>(prob.p) : 0;
  if (n * p > detail::kMaxElements || static_cast<std::uint64_t>(nrec) * p > detail::kMaxElements ||
      n > detail::kMaxElements / 8) {
    return RunStatus::kRefused;
  }
  detail::Sampler<Source> sampler(src, prob, opt);
  if (!sampler.allocate()) {
    return RunStatus::kRefused;
  }
  return sampler.run(out, nrec, observer);
}

}  // namespace qrshrink
