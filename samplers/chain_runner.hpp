// Chain runner: several independent chains on threads, each with its own generator, so that
// the draws do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samplers/sampler_types.hpp"

namespace qrshrink {

// One chain: a problem, the sampler options and the seed of its own std::mt19937_64.
struct ChainJob {
  Problem problem;
  SamplerOptions options;
  std::uint64_t engine_seed = 5489u;
  std::vector<unsigned char> unpenalised;  // overrides options.unpenalised when not empty
};

// One recorded quantity of a chain: nrec rows of `columns` values, column-major.
struct DrawSeries {
  std::string name;
  std::int32_t columns = 0;
  std::vector<double> values;
};

// A chain's draws, as named series in this order: "beta" (p columns); "sigma" (1) for the
// continuous family unless it runs the routines' sigma step (SigmaUpdate::kConditional: drawn;
// kFixed: the held value in every row); then the
// prior's own series (samplers/priors/): a per-coefficient series has p columns, NaN in those of
// unpenalised coefficients.
struct ChainDraws {
  std::int64_t nrec = 0;
  std::vector<DrawSeries> series;
  double accept_stat = 0.0;
  RunStatus status = RunStatus::kNothingToDo;
  std::int32_t sweeps_done = 0;

  // The series called `name`, or nullptr when the run records none.
  const DrawSeries* find(const std::string& name) const;
};

// Told about progress on the thread that called run_chain_jobs, never on a worker.
class ChainObserver {
 public:
  virtual ~ChainObserver() = default;
  // sweeps_done[k] is how many sweeps job k has finished. Return false to stop every job;
  // stopped jobs keep the rows they recorded and report RunStatus::kStopped.
  virtual bool on_progress(const std::vector<std::int32_t>& sweeps_done) = 0;
};

struct RunnerSettings {
  int threads = 1;                   // <= 0: one per hardware thread
  std::int32_t progress_every = 100;  // sweeps between progress reports (single thread)
  int poll_milliseconds = 50;         // how often the calling thread reports (threads > 1)
};

// Runs every job to completion (or until the observer stops them) and returns their draws in
// job order. Thread-safe; never throws for a bad job (its status says what happened).
std::vector<ChainDraws> run_chain_jobs(const std::vector<ChainJob>& jobs,
                                       const RunnerSettings& settings,
                                       ChainObserver* observer = nullptr);

// `chains` jobs of one problem, chain k seeded with chain_seed(seed, k): chain 1 reproduces
// the exported routine called after qrshrink_seed_(seed) with the same options.
std::vector<ChainJob> make_chain_jobs(const Problem& problem, const SamplerOptions& options,
                                      std::uint32_t seed, int chains);

}  // namespace qrshrink
