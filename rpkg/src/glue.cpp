// R glue: turns R objects into plain arrays, runs the chain runner, and turns its draws back
// into R objects. The R API is used only on the calling thread: the observer runs there.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernels/floating_point.hpp"
#include "export/qrshrink.h"
#include "kernels/uniform_source.hpp"
#include "samplers/chain_runner.hpp"

// R's own handling of a user interrupt (declared in Rinterface.h, which embedding front ends
// include): signals the interrupt condition and jumps to its handler or the top level.
extern "C" void Rf_onintr(void);

namespace {

using qrshrink::ChainDraws;
using qrshrink::ChainJob;

void check_interrupt(void* /*unused*/) { R_CheckUserInterrupt(); }

// True when the user has asked to interrupt. R_CheckUserInterrupt would longjmp through the
// runner's frames; R_ToplevelExec catches that jump here and tells us it happened.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// Progress lines and interrupts. `simulate_after` > 0 treats that observer call as an
// interrupt, so tests can exercise the path without a signal.
class RObserver : public qrshrink::ChainObserver {
 public:
  RObserver(std::vector<std::string> labels, std::vector<std::int32_t> totals, bool show,
            int simulate_after)
      : labels_(std::move(labels)),
        totals_(std::move(totals)),
        reported_(totals_.size(), -1),
        show_(show),
        simulate_after_(simulate_after) {}

  bool on_progress(const std::vector<std::int32_t>& sweeps_done) override {
    ++calls_;
    if (show_) {
      report(sweeps_done);
    }
    if ((simulate_after_ > 0 && calls_ >= simulate_after_) || interrupt_pending()) {
      interrupted_ = true;
      return false;
    }
    return true;
  }

  bool interrupted() const { return interrupted_; }

 private:
  // One line per job each time it passes a tenth of its sweeps.
  void report(const std::vector<std::int32_t>& sweeps_done) {
    bool printed = false;
    for (std::size_t k = 0; k < sweeps_done.size() && k < totals_.size(); ++k) {
      const std::int64_t total = totals_[k];
      if (total <= 0) {
        continue;
      }
      const int tenth = static_cast<int>((10 * static_cast<std::int64_t>(sweeps_done[k])) / total);
      if (tenth > reported_[k]) {
        reported_[k] = tenth;
        if (tenth == 0) {
          continue;
        }
        REprintf("%s: %d / %d [%d%%]\n", labels_[k].c_str(), static_cast<int>(sweeps_done[k]),
                 static_cast<int>(total), tenth * 10);
        printed = true;
      }
    }
    if (printed) {
      R_FlushConsole();
    }
  }

  std::vector<std::string> labels_;
  std::vector<std::int32_t> totals_;
  std::vector<int> reported_;
  bool show_;
  int simulate_after_;
  int calls_ = 0;
  bool interrupted_ = false;
};

const char* status_name(qrshrink::RunStatus status) {
  switch (status) {
    case qrshrink::RunStatus::kCompleted:
      return "completed";
    case qrshrink::RunStatus::kNothingToDo:
      return "nothing to do";
    case qrshrink::RunStatus::kRefused:
      return "refused";
    case qrshrink::RunStatus::kNumericalFailure:
      return "numerical failure";
    case qrshrink::RunStatus::kStopped:
      return "stopped";
  }
  return "unknown";
}

SEXP matrix_from(const std::vector<double>& values, std::int64_t rows, int cols) {
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(rows), cols));
  std::copy(values.begin(), values.end(), REAL(m));
  UNPROTECT(1);
  return m;
}

SEXP vector_from(const std::vector<double>& values) {
  SEXP v = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size())));
  std::copy(values.begin(), values.end(), REAL(v));
  UNPROTECT(1);
  return v;
}

const std::vector<double>& series_values(const ChainDraws& d, const char* name) {
  static const std::vector<double> none;
  const qrshrink::DrawSeries* s = d.find(name);
  return s != nullptr ? s->values : none;
}

SEXP draws_to_list(const ChainDraws& d, int p) {
  const char* names[] = {"beta", "s", "omega", "s_shape", "s_rate", "accept_stat", "status",
                         "sweeps_done", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, matrix_from(series_values(d, "beta"), d.nrec, p));
  SET_VECTOR_ELT(out, 1, matrix_from(series_values(d, "s"), d.nrec, p));
  SET_VECTOR_ELT(out, 2, matrix_from(series_values(d, "omega"), d.nrec, p));
  SET_VECTOR_ELT(out, 3, vector_from(series_values(d, "s_shape")));
  SET_VECTOR_ELT(out, 4, vector_from(series_values(d, "s_rate")));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(d.accept_stat));
  SET_VECTOR_ELT(out, 6, Rf_mkString(status_name(d.status)));
  SET_VECTOR_ELT(out, 7, Rf_ScalarInteger(d.sweeps_done));
  UNPROTECT(1);
  return out;
}

// Everything the runner needs, read from R objects that the R code has already validated.
struct RunRequest {
  std::vector<ChainJob> jobs;
  std::vector<std::string> labels;
  std::vector<std::int32_t> totals;
  int p = 0;
};

RunRequest read_request(SEXP x, SEXP y, SEXP binary, SEXP taus, SEXP chains, SEXP seed,
                        SEXP iter, SEXP thin, SEXP mh_sd, SEXP hyper_a, SEXP hyper_b,
                        SEXP calibrated, SEXP exact, SEXP unpenalised) {
  RunRequest req;
  const int n = Rf_nrows(x);
  req.p = Rf_ncols(x);
  qrshrink::SamplerOptions options = Rf_asLogical(calibrated) == TRUE
                                         ? qrshrink::calibrated_options()
                                         : qrshrink::routines_options();
  // The package reads the routines prior's series.
  options.prior.kind = qrshrink::PriorKind::kRoutines;
  options.algorithm = Rf_asLogical(exact) == TRUE ? qrshrink::CoefficientAlgorithm::kExact
                                                  : qrshrink::CoefficientAlgorithm::kIncremental;
  std::vector<unsigned char> flat(static_cast<std::size_t>(req.p), 0);
  bool any_flat = false;
  for (int j = 0; j < req.p && j < Rf_length(unpenalised); ++j) {
    flat[j] = LOGICAL(unpenalised)[j] == TRUE ? 1 : 0;
    any_flat = any_flat || flat[j] != 0;
  }
  qrshrink::Problem prob;
  prob.family = Rf_asLogical(binary) == TRUE ? qrshrink::Family::kBinary
                                             : qrshrink::Family::kContinuous;
  prob.n = n;
  prob.p = req.p;
  prob.nsim = Rf_asInteger(iter);
  prob.thin = Rf_asInteger(thin);
  prob.y = REAL(y);
  prob.x = REAL(x);
  prob.mh_sd = Rf_asReal(mh_sd);
  prob.hyper_a = Rf_asReal(hyper_a);
  prob.hyper_b = Rf_asReal(hyper_b);
  // The seed is the low 32 bits of the R integer, as qrshrink_seed_ reads it.
  const auto base_seed = static_cast<std::uint32_t>(Rf_asInteger(seed));
  const bool several_tau = Rf_length(taus) > 1;
  for (int t = 0; t < Rf_length(taus); ++t) {
    prob.tau = REAL(taus)[t];
    for (int c = 0; c < Rf_length(chains); ++c) {
      const int chain = INTEGER(chains)[c];
      ChainJob job;
      job.problem = prob;
      job.options = options;
      job.engine_seed = qrshrink::chain_seed(base_seed, static_cast<std::uint32_t>(chain));
      if (any_flat) {
        job.unpenalised = flat;
      }
      req.jobs.push_back(std::move(job));
      std::string label = "Chain " + std::to_string(chain);
      if (several_tau) {
        char tau_text[32];
        std::snprintf(tau_text, sizeof tau_text, " (tau = %.3g)", prob.tau);
        label += tau_text;
      }
      req.labels.push_back(label);
      req.totals.push_back(prob.nsim);
    }
  }
  return req;
}

}  // namespace

extern "C" {

// Runs chains x taus jobs and returns a list of per-job draws (tau-major order), or raises
// an interrupt in R once every C++ object of the run is gone.
SEXP qrshrink_run_chains(SEXP x, SEXP y, SEXP binary, SEXP taus, SEXP chains, SEXP seed,
                         SEXP iter, SEXP thin, SEXP mh_sd, SEXP hyper_a, SEXP hyper_b,
                         SEXP calibrated, SEXP exact, SEXP unpenalised, SEXP threads,
                         SEXP progress, SEXP progress_every, SEXP simulate_interrupt) {
  SEXP out = R_NilValue;
  bool interrupted = false;
  {
    RunRequest req = read_request(x, y, binary, taus, chains, seed, iter, thin, mh_sd, hyper_a,
                                  hyper_b, calibrated, exact, unpenalised);
    qrshrink::RunnerSettings settings;
    settings.threads = Rf_asInteger(threads);
    settings.progress_every = Rf_asInteger(progress_every);
    RObserver observer(req.labels, req.totals, Rf_asLogical(progress) == TRUE,
                       Rf_asInteger(simulate_interrupt));
    std::vector<ChainDraws> draws;
    {
      const qrshrink::NonStopFloatingPoint fp_scope;
      draws = qrshrink::run_chain_jobs(req.jobs, settings, &observer);
    }
    interrupted = observer.interrupted();
    if (!interrupted) {
      out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(draws.size())));
      for (std::size_t k = 0; k < draws.size(); ++k) {
        SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), draws_to_list(draws[k], req.p));
      }
      UNPROTECT(1);
    }
  }
  if (interrupted) {
    Rf_onintr();  // the run's storage is released; now let R handle the interrupt
  }
  return out;
}

static const R_CMethodDef c_methods[] = {
    {"vantrel_", reinterpret_cast<DL_FUNC>(&vantrel_), 15, nullptr},
    {"qrbal_", reinterpret_cast<DL_FUNC>(&qrbal_), 16, nullptr},
    {"qrshrink_seed_", reinterpret_cast<DL_FUNC>(&qrshrink_seed_), 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_methods[] = {
    {"qrshrink_run_chains", reinterpret_cast<DL_FUNC>(&qrshrink_run_chains), 18},
    {nullptr, nullptr, 0}};

void R_init_qrshrink(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}

}  // extern "C"
