// The Gibbs sampler behind both exported routines and the chain runner: call frame, recording
// and sweep.
//
// The continuous and the binary sampler run the same sweep; what differs between them is the
// binary sweep's latent-response step and the routines prior's constants. The prior of the
// coefficients is a type of its own (samplers/priors/), a template parameter of the sweep like
// the uniform source, so the process-wide source, a per-chain source and a scripted source
// drive the same code with any prior.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include <optional>

#include "kernels/deviates.hpp"
#include "samplers/coefficient_block.hpp"
#include "samplers/priors/prior_choice.hpp"
#include "samplers/sampler_types.hpp"
#include "samplers/sweep_kernels.hpp"

namespace qrshrink {

// Observer that never stops a run.
struct NoObserver {
  bool operator()(std::int32_t /*iter*/) const { return true; }
};

namespace detail {

// Largest element count whose byte offset the platform can still address.
inline constexpr std::uint64_t kMaxElements =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);

template <class Source, class Prior>
class Sampler {
  static_assert(Prior::kSeries.size() <= static_cast<std::size_t>(DrawTargets::kMaxPriorSeries),
                "DrawTargets has no room for this prior's series");

  // Test access: drives the sigma step alone with every other block pinned.
  template <class, class> friend struct SigmaStepProbe;

 public:
  Sampler(Source& src, const Problem& prob, const SamplerOptions& opt)
      : src_(src),
        prob_(prob),
        opt_(opt),
        n_(prob.n > 0 ? static_cast<std::size_t>(prob.n) : 0),
        p_(prob.p > 0 ? static_cast<std::size_t>(prob.p) : 0),
        x_(prob.x),
        mask_(opt.unpenalised, p_) {}

  // Acquires and initialises the state; false when storage cannot be had.
  bool allocate() {
    try {
      beta_.assign(p_, 1.0);
      v_.assign(n_, 1.0);
      two_v_.resize(n_);
      fitted_.resize(n_);
      weight_mean_.resize(n_);
      prior_.emplace(PriorContext{prob_, opt_, mask_});
      if (mixing()) {
        lambda_.assign(n_, 1.0);
      }
      if (opt_.algorithm == CoefficientAlgorithm::kIncremental) {
        half_precision_.resize(n_);
        column_sums_.resize(p_);
        for (std::size_t j = 0; j < p_; ++j) {
          double sum = 0.0;
          for (std::size_t i = 0; i < n_; ++i) {
            sum += column(j)[i];
          }
          column_sums_[j] = sum;
        }
      }
      if (opt_.algorithm == CoefficientAlgorithm::kBlock) {
        block_w_.resize(n_);
        block_t_.resize(n_);
        block_d_.resize(p_);
        const std::size_t flat = Prior::kShrinks ? p_ - mask_.count() : p_;
        if (!block_ws_.reserve(n_, p_, flat)) {
          return false;
        }
      }
      if (prob_.family == Family::kBinary) {
        z_.resize(n_);
        z_mean_.resize(n_);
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

  Prior& prior() { return *prior_; }

 private:
  bool penalised(std::size_t j) const { return Prior::kShrinks && mask_.penalised(j); }
  // Observation-level precisions sigma * lambda_i (SamplerOptions::mixture_df); never with the
  // routines' sigma step, which has no such law.
  bool mixing() const {
    return opt_.mixture_df > 0.0 && std::isfinite(opt_.mixture_df) &&
           opt_.sigma_update != SigmaUpdate::kRoutines;
  }
  // sigma is not drawn: held at 1 (binary) or at the caller's value.
  bool sigma_held() const {
    return opt_.sigma_update == SigmaUpdate::kFixed ||
           (prob_.family == Family::kBinary && opt_.sigma_update == SigmaUpdate::kConditional);
  }
  const double* column(std::size_t j) const { return x_ + j * n_; }
  PriorStepInputs prior_inputs() { return {beta_.data(), sigma_, &accepted_}; }

  void compute_fitted();
  bool sweep();
  bool update_latent_response();
  void update_weights(const double* response);
  void update_mixture_weights(const double* response);
  void update_coefficients(const double* response);
  void update_coefficients_block(const double* response);
  void rescale_latent_scale(const double* response);
  void update_sigma(const double* response);

  Source& src_;
  const Problem& prob_;
  const SamplerOptions& opt_;
  const std::size_t n_;
  const std::size_t p_;
  const double* const x_;
  const CoefficientMask mask_;
  std::optional<Prior> prior_;

  double theta_ = 0.0;
  double zeta_ = 0.0;

  std::vector<double> beta_, v_, z_;
  std::vector<double> lambda_;  // observation-level precision factors, when mixing
  std::vector<unsigned char> outcome_;
  double sigma_ = 1.0;
  std::int64_t accepted_ = 0;

  // Scratch: fitted_ holds x * beta for the current beta whenever fitted_valid_ is set.
  // two_v_ holds 2 v_i / lambda_i (2 v_i without mixing): the normal law's variance of
  // observation i at sigma = 1.
  std::vector<double> two_v_, fitted_;
  std::vector<double> weight_mean_;     // the weight step's inverse-Gaussian means
  std::vector<double> z_mean_, z_sd_;   // binary: the latent responses' normal laws
  std::vector<double> half_precision_;  // incremental: 1 / (2 v_i)
  bool fitted_valid_ = false;
  // Incremental algorithm: when set, fitted_ holds this response minus x * beta.
  static constexpr int kResidualRefresh = 32;
  const double* residual_of_ = nullptr;
  int sweeps_since_refresh_ = 0;
  // sum over i of x_ij (lambda_i x_ij when mixing, redone each sweep), for the incremental
  // score
  std::vector<double> column_sums_;
  // Block algorithm: the draw's weights, working responses and prior precisions.
  std::vector<double> block_w_, block_t_, block_d_;
  BlockWorkspace block_ws_;
};

template <class Source, class Prior>
template <class Observer>
RunStatus Sampler<Source, Prior>::run(const DrawTargets& out, std::int64_t nrec, Observer& observer) {
  const Problem& pr = prob_;
  // 1 - 2 tau; tau + tau is 2 tau exactly.
  theta_ = 1.0 - (pr.tau + pr.tau);
  zeta_ = pr.tau * (1.0 - pr.tau);
  if (pr.family == Family::kBinary) {
    for (std::size_t i = 0; i < n_; ++i) {
      outcome_[i] = pr.y[i] == 0.0 ? 0 : 1;
    }
  }
  if (pr.family == Family::kBinary && opt_.sigma_update != SigmaUpdate::kRoutines) {
    sigma_ = 1.0;
  } else if (opt_.sigma_update == SigmaUpdate::kFixed) {
    sigma_ = opt_.fixed_sigma;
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
      if (out.sigma != nullptr) {
        out.sigma[q] = sigma_;
      }
      prior_->record(out.prior, q, rows);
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
template <class Source, class Prior>
void Sampler<Source, Prior>::compute_fitted() {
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

template <class Source, class Prior>
bool Sampler<Source, Prior>::sweep() {
  const double* response = prob_.y;
  if (prob_.family == Family::kBinary) {
    if (!update_latent_response()) {
      return false;
    }
    response = z_.data();
  }
  update_weights(response);
  prior_->before_coefficients(src_, prior_inputs());
  update_coefficients(response);
  if (NormalGivenVariables<Prior>::value && opt_.latent_scale_move &&
      prob_.family == Family::kBinary && sigma_held()) {
    rescale_latent_scale(response);
  }
  update_sigma(response);
  prior_->after_likelihood(src_, prior_inputs());
  return true;
}

// Binary family, first step: a latent response for every observation, above 0 where the
// outcome is non-zero and below 0 where it is 0. False on a NaN truncation point.
template <class Source, class Prior>
bool Sampler<Source, Prior>::update_latent_response() {
  if (!fitted_valid_) {
    compute_fitted();
  }
  if (mixing()) {
    // Drawn with the weights and precision factors integrated out, which the weight step then
    // draws given it: (z, lambda, v) together from their conditional given beta.
    for (std::size_t i = 0; i < n_; ++i) {
      const double u = draw_truncated_ald_mixture(src_, prob_.tau, opt_.mixture_df, -fitted_[i],
                                                  outcome_[i] != 0);
      if (std::isnan(u)) {
        return false;  // a NaN linear predictor
      }
      z_[i] = fitted_[i] + u;
    }
    return true;
  }
  double* z_mean = z_mean_.data();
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
template <class Source, class Prior>
QRSHRINK_FLATTEN void Sampler<Source, Prior>::update_weights(const double* response) {
  if (!fitted_valid_) {
    compute_fitted();
  }
  if (mixing()) {
    update_mixture_weights(response);
    return;
  }
  double* mean = weight_mean_.data();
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

// Latent precision factors and weights drawn together from their joint conditional given
// beta and sigma: first lambda_i with v_i integrated out,
//   lambda_i ~ Gamma(nu / 2 + 1, rate nu / 2 + sigma rho_tau(r_i)),
// then v_i given lambda_i, v_i = 1 / IG(1 / |r_i|, sigma lambda_i / 2)
// (docs/calibrated-sampler.md, "Observation-level precisions").
template <class Source, class Prior>
QRSHRINK_FLATTEN void Sampler<Source, Prior>::update_mixture_weights(const double* response) {
  const double half_df = 0.5 * opt_.mixture_df;
  const double tau = prob_.tau;
  double* mean = weight_mean_.data();
  for (std::size_t i = 0; i < n_; ++i) {
    const double r = response[i] - fitted_[i];
    mean[i] = std::sqrt(1.0 / (r * r));
    const double loss = r < 0.0 ? (tau - 1.0) * r : tau * r;
    lambda_[i] = draw_gamma(src_, half_df + 1.0, Rate{half_df + sigma_ * loss});
  }
  UniformRun run;
  for (std::size_t i0 = 0; i0 < n_; i0 += UniformRun::kDeviates) {
    const std::size_t count = n_ - i0 < UniformRun::kDeviates ? n_ - i0 : UniformRun::kDeviates;
    run.fill_invgauss(src_, count);
    for (std::size_t i = i0; i < i0 + count; ++i) {
      v_[i] = draw_invgauss<InvGaussForm::kStable>(run, mean[i], 0.5 * sigma_ * lambda_[i]);
    }
  }
  for (std::size_t i = 0; i < n_; ++i) {
    v_[i] = 1.0 / v_[i];
    two_v_[i] = (2.0 * v_[i]) / lambda_[i];
  }
}

// Coefficients one at a time. The exact algorithm forms each partial predictor as the running
// prefix over the columns before j (already redrawn) plus the columns after j added in order,
// which is the column-order sum over k != j term for term; at the end the prefix is x * beta.
// The incremental one carries the residual y - x * beta from one coefficient to the next.
template <class Source, class Prior>
void Sampler<Source, Prior>::update_coefficients(const double* response) {
  if (opt_.algorithm == CoefficientAlgorithm::kBlock) {
    update_coefficients_block(response);
    return;
  }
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
    for (std::size_t i = 0; i < n_; ++i) {
      half_precision_[i] = 1.0 / two_v_[i];
    }
    if (mixing()) {
      // The score's theta term is (theta / 2) sum_i x_ij lambda_i (v_i / two_v_i = lambda_i / 2).
      for (std::size_t j = 0; j < p_; ++j) {
        const double* xj = column(j);
        double sum = 0.0;
        for (std::size_t i = 0; i < n_; ++i) {
          sum += xj[i] * lambda_[i];
        }
        column_sums_[j] = sum;
      }
    }
  }
  fitted_valid_ = false;
  const PriorPrecision prec = prior_->precision();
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
          {column(j), n_, carried, pending_column, pending_amount, half_precision_.data()});
      score.t = (score.t + beta_[j] * score.sxx) - (0.5 * theta_) * column_sums_[j];
    }
    const double var = penalised(j) ? 1.0 / ((score.sxx * sigma_ + prec.local[j]) + prec.common)
                                    : 1.0 / (score.sxx * sigma_);
    const double mean = score.t * (var * sigma_);
    const double z = draw_normal(src_);
    double drawn = mean + std::sqrt(var) * z;
    if (std::isnan(drawn)) {
      drawn = beta_[j];  // keep the value before this draw
    }
    if (penalised(j) && prior_->forces_zero(j)) {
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

// Coefficients all at once from their joint normal conditional (samplers/coefficient_block.hpp):
// weights sigma / (2 v_i), working responses response_i - theta v_i, the prior's precisions.
// When the system cannot be factorised the coefficients keep their values, as a NaN draw does
// in the one-at-a-time step. A coefficient the prior forces to 0 is set to 0 after the draw.
// Afterwards fitted_ holds the residual response - x * beta, as after the incremental step.
template <class Source, class Prior>
void Sampler<Source, Prior>::update_coefficients_block(const double* response) {
  for (std::size_t i = 0; i < n_; ++i) {
    block_w_[i] = sigma_ / two_v_[i];
    block_t_[i] = response[i] - theta_ * v_[i];
  }
  fill_prior_precisions(prior_->precision(), mask_, Prior::kShrinks, block_d_.data());
  draw_coefficients_block(src_, x_, n_, p_, block_w_.data(), block_t_.data(), block_d_.data(),
                          block_ws_, beta_.data());
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j) && prior_->forces_zero(j)) {
      beta_[j] = 0.0;
    }
  }
  linear_predictor(x_, n_, p_, beta_.data(), fitted_.data());
  for (std::size_t i = 0; i < n_; ++i) {
    fitted_[i] = response[i] - fitted_[i];
  }
  fitted_valid_ = false;
  residual_of_ = response;
}

// Binary family, sigma at 1: the outcome says only on which side of 0 each latent response
// lies, so the states (g z, g v, g beta), g > 0, differ in the target only through the
// weights' exponential prior, the latent normal laws' scale and the coefficients' prior. The
// one-block-at-a-time steps move along that ray slowly; this draws g from its conditional
// (the Jacobian g^(2n + p) with the invariant measure dg / g) and rescales:
//   p(g | .) ∝ g^(1.5 n + p - 1) exp(-g A - g^2 B),
//   A = sum_i (e_i^2 / (4 v_i) + zeta v_i),  e_i = z_i - x_i'beta - theta v_i,
//   B = sum_j d_j beta_j^2 / 2 over the penalised coefficients, d_j their prior precisions.
// The prior's own variables stay. docs/calibrated-sampler.md derives it.
template <class Source, class Prior>
void Sampler<Source, Prior>::rescale_latent_scale(const double* response) {
  const bool exact = opt_.algorithm == CoefficientAlgorithm::kExact;
  if (exact && !fitted_valid_) {
    compute_fitted();
  }
  double a_sum = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    // As in the sigma step: the incremental and block steps leave the residual in fitted_.
    const double resid = exact ? response[i] - fitted_[i] : fitted_[i];
    const double e = resid - theta_ * v_[i];
    const double term = (e * e) / (4.0 * v_[i]) + zeta_ * v_[i];
    a_sum += mixing() ? lambda_[i] * term : term;
  }
  double b_sum = 0.0;
  const PriorPrecision prec = prior_->precision();
  for (std::size_t j = 0; j < p_; ++j) {
    if (penalised(j)) {
      b_sum += (prec.local[j] + prec.common) * (beta_[j] * beta_[j]);
    }
  }
  const double shape = 1.5 * static_cast<double>(n_) + static_cast<double>(p_);
  const double g = draw_gamma_quadratic_tilt(src_, shape, a_sum, 0.5 * b_sum);
  if (!(g > 0.0) || !std::isfinite(g)) {
    return;  // a non-finite state: leave it as it is
  }
  for (std::size_t i = 0; i < n_; ++i) {
    z_[i] *= g;
    v_[i] *= g;
    two_v_[i] = mixing() ? (2.0 * v_[i]) / lambda_[i] : 2.0 * v_[i];
    fitted_[i] *= g;  // x * beta (exact) or z - x * beta: both scale with g
  }
  for (std::size_t j = 0; j < p_; ++j) {
    beta_[j] *= g;
  }
}

// Likelihood precision. Afterwards fitted_ holds x * beta again for the exact algorithm.
template <class Source, class Prior>
void Sampler<Source, Prior>::update_sigma(const double* response) {
  const bool exact = opt_.algorithm == CoefficientAlgorithm::kExact;
  if (sigma_held()) {
    return;  // at 1 (binary) or at the caller's value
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
    if (!conditional) {
      sum = sum + ((e * e) / two_v_[i] + zeta_ * v[i]);
    } else if (mixing()) {
      sum = sum + lambda_[i] * ((e * e) / (4.0 * v[i]) + zeta_ * v[i]);
    } else {
      sum = sum + ((e * e) / (4.0 * v[i]) + zeta_ * v[i]);
    }
  }
  const double shape = 1.5 * static_cast<double>(prob_.n) + prob_.hyper_a;
  if (conditional) {
    sigma_ = draw_gamma(src_, shape, Rate{sum + prob_.hyper_b});
    return;
  }
  // The routines pass the sum as the scale and fold the square root at 1.
  const double g = draw_gamma(src_, shape, Scale{sum + prob_.hyper_b});
  sigma_ = std::sqrt(g);
  if (sigma_ < 1.0) {
    sigma_ = 1.0 / sigma_;
  }
}

}  // namespace detail

// Runs one sampler with the prior type `Prior` from the start values: nsim sweeps, every
// thin-th recorded into `out`. `observer(iter)` is called after each sweep; returning false
// stops the run.
template <class Prior, class Source, class Observer = NoObserver>
RunStatus run_sampler_with(Source& src, const Problem& prob, const SamplerOptions& opt,
                           const DrawTargets& out, Observer&& observer = Observer{}) {
  if (prob.nsim <= 0) {
    return RunStatus::kNothingToDo;
  }
  if (prob.thin <= 0) {
    return RunStatus::kRefused;
  }
  // A held precision must be one the likelihood can have.
  if (opt.sigma_update == SigmaUpdate::kFixed &&
      !(opt.fixed_sigma > 0.0 && std::isfinite(opt.fixed_sigma))) {
    return RunStatus::kRefused;
  }
  SamplerOptions resolved = opt;
  resolved.algorithm = resolve_algorithm(
      opt.algorithm, prob.n > 0 ? static_cast<std::size_t>(prob.n) : 0,
      prob.p > 0 ? static_cast<std::size_t>(prob.p) : 0);
  const std::int64_t nrec = record_count(prob.nsim, prob.thin);
  const std::uint64_t n = prob.n > 0 ? static_cast<std::uint64_t>(prob.n) : 0;
  const std::uint64_t p = prob.p > 0 ? static_cast<std::uint64_t>(prob.p) : 0;
  if (n * p > detail::kMaxElements || static_cast<std::uint64_t>(nrec) * p > detail::kMaxElements ||
      n > detail::kMaxElements / 8) {
    return RunStatus::kRefused;
  }
  detail::Sampler<Source, Prior> sampler(src, prob, resolved);
  if (!sampler.allocate()) {
    return RunStatus::kRefused;
  }
  return sampler.run(out, nrec, observer);
}

// The same with the prior that opt.prior.kind names.
template <class Source, class Observer = NoObserver>
RunStatus run_sampler(Source& src, const Problem& prob, const SamplerOptions& opt,
                      const DrawTargets& out, Observer&& observer = Observer{}) {
  return visit_prior(opt.prior.kind, [&](auto tag) {
    using Prior = typename decltype(tag)::type;
    return run_sampler_with<Prior>(src, prob, opt, out, observer);
  });
}

}  // namespace qrshrink
