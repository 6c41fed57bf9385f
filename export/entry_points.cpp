// The C entry points. Nothing thrown inside the library leaves this file; every failure
// becomes the documented report, *accept_stat = NaN.
#include "export/qrshrink.h"

#include <cstdint>
#include <limits>

#include "kernels/floating_point.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/sampler.hpp"

namespace {

using qrshrink::RunStatus;

// Shared tail of both routines. An exception must not unwind into a C caller, so whatever the
// sampler throws, such as a failed allocation, is turned into kRefused and takes the same path as
// a refusal it returns itself.
void run_exported(const qrshrink::Problem& prob, const qrshrink::RoutinesOutputs& outputs) noexcept {
  const qrshrink::DrawTargets out = outputs.targets();
  // Declared outside the try block so that it outlives the sampler and the NaN store below; its
  // destructor restores the caller's floating-point environment on return.
  const qrshrink::NonStopFloatingPoint fp_scope;
  RunStatus status;
  try {
    // Draws from the process-wide stream, so successive calls continue it rather than restart it;
    // only a call to qrshrink_seed_ makes a run repeatable.
    qrshrink::ProcessSource src;
    status = qrshrink::run_sampler_with<qrshrink::RoutinesPrior>(src, prob, qrshrink::routines_options(), out);
  } catch (...) {
    status = RunStatus::kRefused;
  }
  // The other statuses are left alone. In particular, a call with nsim <= 0 has nothing to do and
  // leaves the caller's accept_stat as it was.
  if (status == RunStatus::kRefused || status == RunStatus::kNumericalFailure) {
    *out.accept_stat = std::numeric_limits<double>::quiet_NaN();
  }
}

// Reads every scalar through its pointer before run_exported is entered, so all of them must be
// valid even for a call that will do no sweeps. y and x are passed on as pointers. Note that
// make_problem takes x before y, the reverse of the C argument order.
qrshrink::Problem problem_of_arguments(qrshrink::Family family, const int* n, const int* p,
                                       const int* nsim, const int* thin, const double* y,
                                       const double* tau, const double* mh_sd, const double* x,
                                       const double* hyper_a, const double* hyper_b) {
  qrshrink::Problem prob = qrshrink::make_problem(family, *n, *p, x, y, *tau, *nsim, *thin);
  prob.mh_sd = *mh_sd;
  prob.hyper_a = *hyper_a;
  prob.hyper_b = *hyper_b;
  return prob;
}

}  // namespace

extern "C" {

// Passing everything by reference and ending the name in an underscore follows the usual Fortran
// convention, so the symbol can be called from Fortran as well as C.
void vantrel_(const int* n, const int* p, const int* nsim, const int* thin, const double* y,
              const double* tau, const double* mh_sd, const double* x, const double* hyper_a,
              const double* hyper_b, double* beta_draws, double* s_draws, double* s_shape_draws,
              double* s_rate_draws, double* accept_stat) {
  const qrshrink::Problem prob = problem_of_arguments(qrshrink::Family::kContinuous, n, p, nsim,
                                                      thin, y, tau, mh_sd, x, hyper_a, hyper_b);
  // beta, s, s_shape, s_rate, omega (not recorded), accept_stat
  run_exported(prob, {beta_draws, s_draws, s_shape_draws, s_rate_draws, nullptr, accept_stat});
}

// The C signature puts accept_stat before omega_draws, while the RoutinesOutputs initialiser takes
// omega first. Both are double pointers, so a swap would compile silently and send the draws to
// the wrong place.
void qrbal_(const int* n, const int* p, const int* nsim, const int* thin, const double* y,
            const double* tau, const double* mh_sd, const double* x, const double* hyper_a,
            const double* hyper_b, double* beta_draws, double* s_draws, double* s_shape_draws,
            double* s_rate_draws, double* accept_stat, double* omega_draws) {
  const qrshrink::Problem prob = problem_of_arguments(qrshrink::Family::kBinary, n, p, nsim,
                                                      thin, y, tau, mh_sd, x, hyper_a, hyper_b);
  // beta, s, s_shape, s_rate, omega, accept_stat
  run_exported(prob, {beta_draws, s_draws, s_shape_draws, s_rate_draws, omega_draws, accept_stat});
}

void qrshrink_seed_(const int* seed) {
  // Going through uint32_t first stops sign extension: a seed of -1 becomes 4294967295, not 2^64 -
  // 1.
  qrshrink::reseed_process_stream(static_cast<std::uint64_t>(static_cast<std::uint32_t>(*seed)));
}

}  // extern "C"
