// The inputs, options, outputs and state of one sampler run, shared by both families.
#pragma once

#include <cstdint>
#include <vector>

namespace qrshrink {

enum class Family { kContinuous, kBinary };

// How the likelihood precision sigma is updated.
enum class SigmaUpdate {
  // The exported routines' own rule: sqrt of a gamma draw, folded at 1 (binary: the same).
  kSpecified,
  // The full conditional of the working likelihood: a gamma draw with a rate (continuous);
  // sigma held at 1, the scale the latent responses are drawn at (binary).
  kConditional,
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

struct SamplerOptions {
  SigmaUpdate sigma_update = SigmaUpdate::kSpecified;
  CoefficientAlgorithm algorithm = CoefficientAlgorithm::kExact;
  // Use the cancellation-free inverse-Gaussian candidate everywhere.
  bool stable_invgauss = false;
  // One flag per column (p of them), non-zero for a coefficient with a flat prior; null when
  // every coefficient is shrunk. Such a coefficient's omega and s are never redrawn.
  const unsigned char* unpenalised = nullptr;
};

// The exported routines' options: everything as the routines define it.
inline SamplerOptions specified_options() { return SamplerOptions{}; }

// The calibrated sampler's options (unpenalised columns are the caller's to add).
inline SamplerOptions calibrated_options() {
  SamplerOptions o;
  o.sigma_update = SigmaUpdate::kConditional;
  o.algorithm = CoefficientAlgorithm::kIncremental;
  o.stable_invgauss = true;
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
  double hyper_a = 1.0;
  double hyper_b = 1.0;
};

// Where a run writes. Matrices have nrec rows and p columns, column-major. `omega` may be
// null (the continuous routine records no omega); `accept_stat` is rewritten after each sweep.
struct DrawTargets {
  double* beta = nullptr;
  double* s = nullptr;
  double* s_shape = nullptr;
  double* s_rate = nullptr;
  double* omega = nullptr;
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
