// The inputs, options, outputs and state of one sampler run, shared by both families.
#pragma once

#include <cstdint>
#include <vector>

namespace qrshrink {

enum class Family { kContinuous, kBinary };

// How the likelihood precision sigma is updated.
enum class SigmaUpdate {
  // The exported routines' own rule: sqrt of a gamma draw, folded at 1 (binary: the same).
  kRoutines,
  // The full conditional of the working likelihood: a gamma draw with a rate (continuous);
  // sigma held at 1, the scale the latent responses are drawn at (binary).
  kConditional,
  // Held at SamplerOptions::fixed_sigma, a value the caller calibrated from a robust fit
  // (samplers/scale_calibration.hpp), so that no observation can move it (continuous); as
  // kConditional for the binary family.
  kFixed,
};

// How the coefficient step draws the coefficients.
enum class CoefficientAlgorithm {
  // One at a time, each partial predictor summed afresh in column order: bit-identical to the
  // routines.
  kExact,
  // One at a time, a residual carried from one coefficient to the next: O(n) per coefficient,
  // equal to the exact form up to rounding.
  kIncremental,
  // All at once from their joint normal conditional (a p x p factorisation per sweep).
  kBlock,
  // Chosen from n and p.
  kAuto,
};

// The prior of the penalised coefficients. docs/priors.md writes each joint density and derives
// its steps.
enum class PriorKind {
  // The exported routines' own prior steps (omega, s, psi, phi, lambda2, s_rate, s_shape).
  kRoutines,
  // beta_j ~ N(0, 1/omega_j) N(0, 1/kappa) with 1/omega_j ~ Exp(rate lambda2 / 2),
  // lambda2 ~ Gamma(lasso_shape, lasso_rate), kappa ~ Gamma(ridge_shape, ridge_rate).
  kLassoRidge,
  // beta_j ~ N(0, lambda_j^2 tau^2), lambda_j ~ C+(0, 1), tau ~ C+(0, global_scale).
  kHorseshoe,
  // No shrinkage: every coefficient has a flat prior.
  kFlat,
  // beta_j ~ t_{t_df}(0, t_scale), independently: weakly informative, nothing learned.
  kStudentT,
};

// Hyper-parameters for a standardised design (columns of sd 1) and response (sd 1); the
// defaults are justified and measured in docs/priors.md.
struct PriorSettings {
  PriorKind kind = PriorKind::kRoutines;
  double lasso_shape = 1.0;   // lambda2 ~ Gamma(shape, rate)
  double lasso_rate = 0.1;
  double ridge_shape = 1.0;   // kappa ~ Gamma(shape, rate)
  double ridge_rate = 0.1;
  double global_scale = 1.0;  // tau ~ half-Cauchy(0, global_scale)
  double t_df = 3.0;          // beta_j ~ t_{t_df}(0, t_scale times its unit-information sd,
  double t_scale = 2.5;       // and for a binary response times the latent error's sd)
  // Horseshoe: after its conditional steps, move the global scale against the local ones
  // (a step that keeps every product lambda_j^2 tau^2; off only to measure what it buys).
  bool horseshoe_scale_move = true;
};

struct SamplerOptions {
  SigmaUpdate sigma_update = SigmaUpdate::kRoutines;
  CoefficientAlgorithm algorithm = CoefficientAlgorithm::kExact;
  // Use the cancellation-free inverse-Gaussian candidate everywhere.
  bool stable_invgauss = false;
  // One flag per column (p of them), non-zero for a coefficient with a flat prior; null when
  // every coefficient is shrunk. Such a coefficient has no prior variables of its own.
  const unsigned char* unpenalised = nullptr;
  PriorSettings prior;
  // Binary family with sigma held at 1: after the coefficients, rescale the latent responses,
  // weights and coefficients by one common factor drawn from its conditional (a move along the
  // direction the outcome cannot see). Ignored otherwise, and with the routines' prior.
  bool latent_scale_move = false;
  // The likelihood precision under SigmaUpdate::kFixed: positive and finite, or the run is
  // refused.
  double fixed_sigma = 1.0;
  // Degrees of freedom nu of observation-level precisions sigma * lambda_i with
  // lambda_i ~ Gamma(nu / 2, rate nu / 2): a scale mixture of asymmetric-Laplace laws, with
  // polynomial tails, whose tau-th quantile is still the location. 0 (or not finite): every
  // lambda_i is 1, the plain asymmetric-Laplace likelihood. Ignored with the routines' sigma
  // step.
  double mixture_df = 0.0;
};

// The exported routines' options: everything as the routines define it.
inline SamplerOptions routines_options() { return SamplerOptions{}; }

// The calibrated sampler's options, with the proper lasso-plus-ridge prior (unpenalised columns
// are the caller's to add).
inline SamplerOptions calibrated_options() {
  SamplerOptions o;
  o.sigma_update = SigmaUpdate::kConditional;
  o.algorithm = CoefficientAlgorithm::kIncremental;
  o.stable_invgauss = true;
  o.prior.kind = PriorKind::kLassoRidge;
  o.latent_scale_move = true;
  return o;
}

// Read-only inputs of a run, with the counts as the caller passed them.
struct Problem {
  Family family = Family::kContinuous;
  std::int32_t n = 0;
  std::int32_t p = 0;
  std::int32_t nsim = 0;
  std::int32_t thin = 1;
  const double* y = nullptr;  // n values; the binary family only asks whether each is 0
  double tau = 0.5;
  double mh_sd = 0.1;
  const double* x = nullptr;  // n x p, column-major
  double hyper_a = 1.0;       // the routines' prior and the Gamma(a, b) prior of sigma
  double hyper_b = 1.0;
};

// A problem of `nsim` sweeps on the n x p design `x` and response `y`, every `thin`-th recorded;
// mh_sd and the hyper-parameters keep their defaults unless the caller sets them.
inline Problem make_problem(Family family, std::int32_t n, std::int32_t p, const double* x,
                            const double* y, double tau, std::int32_t nsim,
                            std::int32_t thin = 1) {
  Problem prob;
  prob.family = family;
  prob.n = n;
  prob.p = p;
  prob.x = x;
  prob.y = y;
  prob.tau = tau;
  prob.nsim = nsim;
  prob.thin = thin;
  return prob;
}

// Where a run writes. Matrices have nrec rows and as many columns as the series, column-major.
// A null pointer leaves that series unrecorded; `accept_stat` is rewritten after each sweep.
struct DrawTargets {
  static constexpr int kMaxPriorSeries = 8;
  double* beta = nullptr;
  double* sigma = nullptr;                    // recorded only where sigma is drawn
  double* prior[kMaxPriorSeries] = {};        // the prior's series, in the order it declares them
  double* accept_stat = nullptr;
};

enum class RunStatus {
  kCompleted,         // every sweep ran
  kNothingToDo,       // nsim <= 0: nothing was written
  kRefused,           // thin <= 0, sizes too large, or no storage: nothing was written
  kNumericalFailure,  // a step could never finish (a NaN truncation point of a latent
                      // response); rows already recorded stay
  kStopped,           // the observer asked to stop; rows already recorded stay
};

// Number of recorded rows: max(nsim / thin, 0) for thin >= 1, 0 otherwise.
inline std::int64_t record_count(std::int32_t nsim, std::int32_t thin) {
  if (thin <= 0 || nsim <= 0) {
    return 0;
  }
  return nsim / thin;
}

}  // namespace qrshrink
