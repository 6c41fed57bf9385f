// R glue: reads one named configuration, runs the chain runner, and turns its named series
// back into R objects. The R API is used only on the calling thread: the observer runs there.
//
// Two rules keep every native allocation owned across R errors and interrupts:
// - an R call that may longjmp (allocation, R_CheckUserInterrupt, Rf_error) runs under
//   R_UnwindProtect; a jump is caught, turned into a C++ exception, and resumed only once the
//   C++ objects of the call are destroyed;
// - no C++ exception leaves a .Call entry: it becomes an R error raised after the same
//   clean-up.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "export/qrshrink.h"
#include "kernels/floating_point.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/adjusted_intervals.hpp"
#include "samplers/chain_runner.hpp"
#include "samplers/scale_calibration.hpp"

// R's own handling of a user interrupt: signals the interrupt condition and jumps to its
// handler or the top level. Used to simulate one for tests.
extern "C" void Rf_onintr(void);

namespace {

using qrshrink::ChainDraws;
using qrshrink::ChainJob;

// ---------------------------------------------------------------------------------------------
// Unwind protection

// Thrown when R jumped out of a protected call; the jump resumes from the .Call entry.
struct RJump {};

// Runs `f` (returning SEXP), which may longjmp, so that a jump becomes an RJump exception
// thrown from this frame. Nothing with a destructor lives between the setjmp and the call.
template <class F>
SEXP protect_r(SEXP token, F&& f) {
  using Fn = std::remove_reference_t<F>;
  std::jmp_buf buf;
  if (setjmp(buf) != 0) {
    throw RJump{};
  }
  return R_UnwindProtect(
      [](void* data) -> SEXP { return (*static_cast<Fn*>(data))(); }, &f,
      [](void* jump_buf, Rboolean jump) {
        if (jump == TRUE) {
          std::longjmp(*static_cast<std::jmp_buf*>(jump_buf), 1);
        }
      },
      &buf, token);
}

// The body of every .Call entry: `body(token)` may throw anything; R errors and jumps are
// raised only after its C++ objects are gone.
template <class Body>
SEXP guarded_entry(Body&& body) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP out = R_NilValue;
  bool jumped = false;
  // A plain buffer: nothing to destroy when Rf_error jumps from here.
  char message[1024] = {0};
  try {
    out = body(token);
  } catch (const RJump&) {
    jumped = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, sizeof message,
                  "not enough memory for the native storage of the call (raise the memory "
                  "available or lower iter, chains or the number of tau levels)");
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    if (message[0] == '\0') {
      std::snprintf(message, sizeof message, "native error");
    }
  } catch (...) {
    std::snprintf(message, sizeof message, "unknown native error");
  }
  if (jumped) {
    R_ContinueUnwind(token);  // the original condition: interrupt, time limit, allocation ...
  }
  if (message[0] != '\0') {
    Rf_error("%s", message);
  }
  UNPROTECT(1);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading the configuration by name. None of these calls can longjmp.

// The element of `list` called `name`, or null when it has none.
SEXP find_field(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return nullptr;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  for (R_xlen_t k = 0; k < XLENGTH(names); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
  }
  return nullptr;
}

SEXP field(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) {
    throw std::invalid_argument(std::string("configuration is not a list (reading ") + name + ")");
  }
  SEXP v = find_field(list, name);
  if (v == nullptr) {
    throw std::invalid_argument(std::string("configuration has no element '") + name + "'");
  }
  return v;
}

bool has_field(SEXP list, const char* name) { return find_field(list, name) != nullptr; }

[[noreturn]] void bad_field(const char* name, const char* what) {
  throw std::invalid_argument(std::string("configuration element '") + name + "' must be " + what);
}

double real_of(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) bad_field(name, "one double");
  return REAL(v)[0];
}

int int_of(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER) {
    bad_field(name, "one integer");
  }
  return INTEGER(v)[0];
}

bool flag_of(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL) {
    bad_field(name, "TRUE or FALSE");
  }
  return LOGICAL(v)[0] == TRUE;
}

std::string string_of(SEXP list, const char* name) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING) {
    bad_field(name, "one string");
  }
  return CHAR(STRING_ELT(v, 0));
}

const double* reals_of(SEXP list, const char* name, R_xlen_t length) {
  SEXP v = field(list, name);
  if (TYPEOF(v) != REALSXP || (length >= 0 && XLENGTH(v) != length)) {
    bad_field(name, length >= 0 ? "a double vector of the right length" : "a double vector");
  }
  return REAL(v);
}

// ---------------------------------------------------------------------------------------------
// The run's named series, as the runner records them.

struct SeriesView {
  std::string name;
  int columns;
  const std::vector<double>* values;
};

std::vector<SeriesView> series_of(const ChainDraws& d) {
  std::vector<SeriesView> out;
  for (const auto& s : d.series) {
    out.push_back({s.name, static_cast<int>(s.columns), &s.values});
  }
  return out;
}

void release(ChainDraws& d) {
  std::vector<qrshrink::DrawSeries>().swap(d.series);
}

// ---------------------------------------------------------------------------------------------
// Progress lines and interrupts on R's thread.

class RObserver : public qrshrink::ChainObserver {
 public:
  RObserver(SEXP token, bool show, int simulate_after)
      : token_(token), show_(show), simulate_after_(simulate_after) {}

  // Any jump out of R here (a user interrupt, a time limit, an error in an event handler) stops
  // every job; the entry resumes it once the run's storage is released.
  bool on_progress(const std::vector<std::int32_t>& sweeps_done) override {
    if (jumped_) {
      return false;
    }
    ++calls_;
    try {
      protect_r(token_, [&]() -> SEXP {
        if (show_) {
          report(sweeps_done);
        }
        if (simulate_after_ > 0 && calls_ >= simulate_after_) {
          Rf_onintr();
        }
        R_CheckUserInterrupt();
        return R_NilValue;
      });
    } catch (const RJump&) {
      jumped_ = true;
      return false;
    }
    return true;
  }

  bool jumped() const { return jumped_; }

 private:
  // Hands the sweeps each job has done to the package's one-line progress display
  // (progress_update in R/progress.R). Runs inside protect_r, so an interrupt or error there
  // stops the run like any other jump.
  void report(const std::vector<std::int32_t>& sweeps_done) {
    SEXP done = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(sweeps_done.size())));
    std::copy(sweeps_done.begin(), sweeps_done.end(), INTEGER(done));
    SEXP name = PROTECT(Rf_mkString("qrshrink"));
    SEXP ns = PROTECT(R_FindNamespace(name));
    SEXP call = PROTECT(Rf_lang2(Rf_install("progress_update"), done));
    Rf_eval(call, ns);
    UNPROTECT(4);
  }

  SEXP token_;
  bool show_;
  int simulate_after_;
  int calls_ = 0;
  bool jumped_ = false;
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

// ---------------------------------------------------------------------------------------------
// The configuration as the runner takes it.

qrshrink::CoefficientAlgorithm algorithm_of(const std::string& name) {
  if (name == "exact") return qrshrink::CoefficientAlgorithm::kExact;
  if (name == "coordinate") return qrshrink::CoefficientAlgorithm::kIncremental;
  if (name == "block") return qrshrink::CoefficientAlgorithm::kBlock;
  if (name == "auto") return qrshrink::CoefficientAlgorithm::kAuto;
  throw std::invalid_argument("unknown coefficient algorithm '" + name + "'");
}

// The prior's settings, and the two Problem hyper-parameters it fixes (the routines' own
// hyper-parameters, or the Gamma prior of the likelihood precision).
void read_prior(SEXP prior, qrshrink::SamplerOptions& options, qrshrink::Problem& prob) {
  const std::string kind = string_of(prior, "kind");
  qrshrink::PriorSettings& s = options.prior;
  if (kind == "routines") {
    s.kind = qrshrink::PriorKind::kRoutines;
    prob.hyper_a = real_of(prior, "hyper_a");
    prob.hyper_b = real_of(prior, "hyper_b");
    prob.mh_sd = real_of(prior, "mh_sd");
    return;
  }
  prob.hyper_a = real_of(prior, "sigma_shape");
  prob.hyper_b = real_of(prior, "sigma_rate");
  if (kind == "lasso_ridge") {
    s.kind = qrshrink::PriorKind::kLassoRidge;
    s.lasso_shape = real_of(prior, "lasso_shape");
    s.lasso_rate = real_of(prior, "lasso_rate");
    s.ridge_shape = real_of(prior, "ridge_shape");
    s.ridge_rate = real_of(prior, "ridge_rate");
  } else if (kind == "horseshoe") {
    s.kind = qrshrink::PriorKind::kHorseshoe;
    s.global_scale = real_of(prior, "global_scale");
  } else if (kind == "student_t") {
    s.kind = qrshrink::PriorKind::kStudentT;
    s.t_df = real_of(prior, "t_df");
    s.t_scale = real_of(prior, "t_scale");
  } else if (kind == "flat") {
    s.kind = qrshrink::PriorKind::kFlat;
  } else {
    throw std::invalid_argument("unknown prior '" + kind + "'");
  }
}

struct RunRequest {
  std::vector<ChainJob> jobs;
  int threads = 1;
  int progress_every = 50;
  bool progress = false;
  int simulate_interrupt = -1;
  int fail_copy_after = -1;
  std::int64_t first_kept = 0;  // recorded rows before it (the warm-up) are not copied
};

RunRequest read_request(SEXP config) {
  RunRequest req;
  SEXP x = field(config, "x");
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) bad_field("x", "a double matrix");
  const int n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  const double* y = reals_of(config, "y", n);
  const double* taus = reals_of(config, "tau", -1);
  const R_xlen_t ntau = XLENGTH(field(config, "tau"));
  SEXP chains = field(config, "chains");
  if (TYPEOF(chains) != INTSXP) bad_field("chains", "an integer vector");

  const std::string sampler = string_of(config, "sampler");
  qrshrink::SamplerOptions options;
  if (sampler == "calibrated") {
    options = qrshrink::calibrated_options();
  } else if (sampler == "routines") {
    options = qrshrink::routines_options();
  } else {
    throw std::invalid_argument("unknown sampler '" + sampler + "'");
  }
  options.algorithm = algorithm_of(string_of(config, "algorithm"));

  const std::string family = string_of(config, "family");
  if (family != "continuous" && family != "binary") bad_field("family", "continuous or binary");
  // tau is set per job below.
  qrshrink::Problem prob = qrshrink::make_problem(
      family == "binary" ? qrshrink::Family::kBinary : qrshrink::Family::kContinuous, n, p,
      REAL(x), y, 0.5, int_of(config, "iter"), int_of(config, "thin"));
  read_prior(field(config, "prior"), options, prob);
  // Observation-level precisions (0: none).
  if (has_field(config, "mixture_df")) options.mixture_df = real_of(config, "mixture_df");
  // One held precision per tau; NaN where sigma is drawn.
  const double* fixed_sigma =
      has_field(config, "fixed_sigma") ? reals_of(config, "fixed_sigma", ntau) : nullptr;

  SEXP unpenalised = field(config, "unpenalised");
  if (TYPEOF(unpenalised) != LGLSXP || XLENGTH(unpenalised) != p) {
    bad_field("unpenalised", "a logical vector with one value per column");
  }
  std::vector<unsigned char> flat(static_cast<std::size_t>(p), 0);
  bool any_flat = false;
  for (int j = 0; j < p; ++j) {
    flat[j] = LOGICAL(unpenalised)[j] == TRUE ? 1 : 0;
    any_flat = any_flat || flat[j] != 0;
  }

  req.threads = int_of(config, "threads");
  req.progress_every = int_of(config, "progress_every");
  req.progress = flag_of(config, "progress");
  req.first_kept = int_of(config, "first_kept");
  if (has_field(config, "interrupt_after")) req.simulate_interrupt = int_of(config, "interrupt_after");
  if (has_field(config, "fail_copy_after")) req.fail_copy_after = int_of(config, "fail_copy_after");

  // The seed is the low 32 bits of the R integer, as qrshrink_seed_ reads it.
  const auto base_seed = static_cast<std::uint32_t>(int_of(config, "seed"));
  for (R_xlen_t t = 0; t < ntau; ++t) {
    prob.tau = taus[t];
    qrshrink::SamplerOptions level_options = options;
    if (fixed_sigma != nullptr && std::isfinite(fixed_sigma[t]) && fixed_sigma[t] > 0.0) {
      level_options.sigma_update = qrshrink::SigmaUpdate::kFixed;
      level_options.fixed_sigma = fixed_sigma[t];
    }
    for (R_xlen_t c = 0; c < XLENGTH(chains); ++c) {
      const int chain = INTEGER(chains)[c];
      ChainJob job;
      job.problem = prob;
      job.options = level_options;
      job.engine_seed = qrshrink::chain_seed(base_seed, static_cast<std::uint32_t>(chain));
      if (any_flat) {
        job.unpenalised = flat;
      }
      req.jobs.push_back(std::move(job));
    }
  }
  return req;
}

// One job's draws as list(series = list(name = nrec x columns matrix, ...), accept_stat,
// status, sweeps_done). Runs inside protect_r: every allocation may jump.
SEXP job_to_list(const ChainDraws& d, std::int64_t first_kept) {
  const std::vector<SeriesView> views = series_of(d);
  const char* names[] = {"series", "accept_stat", "status", "sweeps_done", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP series = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(views.size())));
  SET_VECTOR_ELT(out, 0, series);
  SEXP series_names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(views.size())));
  Rf_setAttrib(series, R_NamesSymbol, series_names);
  for (std::size_t k = 0; k < views.size(); ++k) {
    SET_STRING_ELT(series_names, static_cast<R_xlen_t>(k), Rf_mkChar(views[k].name.c_str()));
    const std::vector<double>& v = *views[k].values;
    const int cols = views[k].columns;
    const std::int64_t rows = cols > 0 ? static_cast<std::int64_t>(v.size()) / cols : 0;
    const std::int64_t skip = std::min(std::max<std::int64_t>(first_kept, 0), rows);
    SEXP m = Rf_allocMatrix(REALSXP, static_cast<int>(rows - skip), cols);
    SET_VECTOR_ELT(series, static_cast<R_xlen_t>(k), m);
    double* to = REAL(m);
    for (int c = 0; c < cols; ++c) {
      const double* from = v.data() + c * rows;
      to = std::copy(from + skip, from + rows, to);
    }
  }
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(d.accept_stat));
  SET_VECTOR_ELT(out, 2, Rf_mkString(status_name(d.status)));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(d.sweeps_done));
  UNPROTECT(3);
  return out;
}

SEXP run_chains(SEXP token, SEXP config) {
  RunRequest req = read_request(config);
  qrshrink::RunnerSettings settings;
  settings.threads = req.threads;
  settings.progress_every = req.progress_every;
  RObserver observer(token, req.progress, req.simulate_interrupt);
  std::vector<ChainDraws> draws;
  {
    const qrshrink::NonStopFloatingPoint fp_scope;
    draws = qrshrink::run_chain_jobs(req.jobs, settings, &observer);
  }
  if (observer.jumped()) {
    throw RJump{};  // the draws are freed on the way out; then the jump resumes
  }
  SEXP out = protect_r(token, [&]() -> SEXP {
    return Rf_allocVector(VECSXP, static_cast<R_xlen_t>(draws.size()));
  });
  PROTECT(out);
  for (std::size_t k = 0; k < draws.size(); ++k) {
    protect_r(token, [&]() -> SEXP {
      if (req.fail_copy_after >= 0 && static_cast<int>(k) >= req.fail_copy_after) {
        Rf_error("cannot allocate the draws of job %d (simulated failure)",
                 static_cast<int>(k) + 1);
      }
      SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), job_to_list(draws[k], req.first_kept));
      return R_NilValue;
    });
    release(draws[k]);  // the R copy holds them now: keep the peak at one job above the fit
  }
  UNPROTECT(1);
  return out;
}

SEXP adjusted_cov(SEXP token, SEXP beta, SEXP x, SEXP y, SEXP tau, SEXP sigma) {
  if (TYPEOF(beta) != REALSXP || !Rf_isMatrix(beta)) bad_field("beta", "a double matrix");
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) bad_field("x", "a double matrix");
  const int p = Rf_ncols(beta);
  const int n = Rf_nrows(x);
  if (Rf_ncols(x) != p) throw std::invalid_argument("beta and x have different numbers of columns");
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n) throw std::invalid_argument("y must have one value per row of x");
  if (TYPEOF(tau) != REALSXP || XLENGTH(tau) != 1) bad_field("tau", "one double");
  qrshrink::CoefficientDraws draws;
  draws.values = REAL(beta);
  draws.rows = Rf_nrows(beta);
  draws.p = p;
  draws.first = 0;
  qrshrink::FittedData data;
  data.x = REAL(x);
  data.y = REAL(y);
  data.n = n;
  double s = 0.0;
  if (sigma == R_NilValue) {
    // sigma's conditional mean given each draw under a flat prior on sigma, averaged.
    s = qrshrink::posterior_mean_sigma(draws, data, REAL(tau)[0], 0.0, 0.0);
  } else {
    if (TYPEOF(sigma) != REALSXP || XLENGTH(sigma) == 0) bad_field("sigma", "a double vector");
    for (R_xlen_t k = 0; k < XLENGTH(sigma); ++k) s += REAL(sigma)[k];
    s /= static_cast<double>(XLENGTH(sigma));
  }
  const std::vector<double> cov = qrshrink::adjusted_covariance(draws, data, REAL(tau)[0], s);
  return protect_r(token, [&]() -> SEXP {
    SEXP m = PROTECT(Rf_allocMatrix(REALSXP, p, p));
    std::copy(cov.begin(), cov.end(), REAL(m));
    UNPROTECT(1);
    return m;
  });
}

// The robust precision of a quantile-regression fit at each tau (NaN where the data give none);
// samplers/scale_calibration.hpp.
SEXP calibrated_sigma(SEXP token, SEXP x, SEXP y, SEXP tau) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) bad_field("x", "a double matrix");
  const int n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n) {
    throw std::invalid_argument("y must have one value per row of x");
  }
  if (TYPEOF(tau) != REALSXP) bad_field("tau", "a double vector");
  std::vector<double> out(static_cast<std::size_t>(XLENGTH(tau)));
  for (std::size_t t = 0; t < out.size(); ++t) {
    out[t] = qrshrink::calibrated_sigma(REAL(x), static_cast<std::size_t>(n),
                                        static_cast<std::size_t>(p), REAL(y), REAL(tau)[t]);
  }
  return protect_r(token, [&]() -> SEXP {
    SEXP v = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(out.size())));
    std::copy(out.begin(), out.end(), REAL(v));
    UNPROTECT(1);
    return v;
  });
}

}  // namespace

extern "C" {

// Runs chains x taus jobs (tau-major order) described by one named list, and returns a list of
// per-job draws. An interrupt, time limit or allocation failure reaches R as its own
// condition, once every C++ object of the run is gone.
SEXP qrshrink_run_chains(SEXP config) {
  return guarded_entry([&](SEXP token) { return run_chains(token, config); });
}

// The sandwich-adjusted covariance of coefficient draws (p x p).
SEXP qrshrink_adjusted_cov(SEXP beta, SEXP x, SEXP y, SEXP tau, SEXP sigma) {
  return guarded_entry([&](SEXP token) { return adjusted_cov(token, beta, x, y, tau, sigma); });
}

// The robust precision of the working likelihood at each tau.
SEXP qrshrink_calibrated_sigma(SEXP x, SEXP y, SEXP tau) {
  return guarded_entry([&](SEXP token) { return calibrated_sigma(token, x, y, tau); });
}

static const R_CMethodDef c_methods[] = {
    {"vantrel_", reinterpret_cast<DL_FUNC>(&vantrel_), 15, nullptr},
    {"qrbal_", reinterpret_cast<DL_FUNC>(&qrbal_), 16, nullptr},
    {"qrshrink_seed_", reinterpret_cast<DL_FUNC>(&qrshrink_seed_), 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_methods[] = {
    {"qrshrink_run_chains", reinterpret_cast<DL_FUNC>(&qrshrink_run_chains), 1},
    {"qrshrink_adjusted_cov", reinterpret_cast<DL_FUNC>(&qrshrink_adjusted_cov), 5},
    {"qrshrink_calibrated_sigma", reinterpret_cast<DL_FUNC>(&qrshrink_calibrated_sigma), 3},
    {nullptr, nullptr, 0}};

void R_init_qrshrink(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}

}  // extern "C"
