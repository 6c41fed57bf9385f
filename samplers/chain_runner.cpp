/*
 * Runs a batch of sampler jobs, one after another on the calling thread or spread over a pool, and
 * returns their draws in job order. run_chain_jobs passes each job it starts to run_one, which
 * allocates the output series, points the sampler at them and turns failures into a status. The
 * threads share one progress object, with a sweep counter per job and a single stop flag; the
 * per-sweep callback writes the counter and reads the flag. The observer runs on the calling
 * thread, and its refusal reaches the chains through that flag.
 */
#include "samplers/chain_runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "kernels/floating_point.hpp"
#include "kernels/uniform_source.hpp"
#include "samplers/sampler.hpp"

namespace qrshrink {

// The result points into `series`, so it dangles once this object is destroyed or the vector
// changes.
const DrawSeries* ChainDraws::find(const std::string& name) const {
  for (const DrawSeries& s : series) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

namespace {

// Relaxed order is enough for the counters: they publish no other data, and the draws are handed
// over by joining the threads.
struct SharedProgress {
  explicit SharedProgress(std::size_t jobs) : sweeps(jobs) {
    for (auto& s : sweeps) {
      s.store(0, std::memory_order_relaxed);
    }
  }
  std::vector<std::atomic<std::int32_t>> sweeps;
  std::atomic<bool> stop{false};

  // Loads each counter separately, so with workers running the values need not belong to one
  // instant.
  std::vector<std::int32_t> snapshot() const {
    std::vector<std::int32_t> out(sweeps.size());
    for (std::size_t k = 0; k < sweeps.size(); ++k) {
      out[k] = sweeps[k].load(std::memory_order_relaxed);
    }
    return out;
  }
};

// An unpenalised coefficient has no prior variables: its columns of the prior's per-coefficient
// series hold NaN.
void mark_unpenalised(const unsigned char* unpenalised, std::size_t p, DrawSeries& s) {
  // Rows follow from the size: 3000 values with p = 3 give 1000 rows, and column 1 fills [1000,
  // 2000).
  const std::size_t rows = s.values.size() / (p > 0 ? p : 1);
  for (std::size_t j = 0; j < p; ++j) {
    if (unpenalised[j]) {
      std::fill(s.values.begin() + j * rows, s.values.begin() + (j + 1) * rows,
                std::numeric_limits<double>::quiet_NaN());
    }
  }
}

// Allocates the job's outputs and runs it; `on_sweep(iter)` decides whether to go on.
template <class OnSweep>
ChainDraws run_one(const ChainJob& job, OnSweep&& on_sweep) {
  // A worker inherits the caller's traps and rounding, which must neither kill the process nor
  // change a draw: each chain runs as an exported call does.
  const NonStopFloatingPoint fp_scope;
  ChainDraws d;
  const Problem& prob = job.problem;
  SamplerOptions opt = job.options;
  const std::size_t p = prob.p > 0 ? static_cast<std::size_t>(prob.p) : 0;
  if (!job.unpenalised.empty()) {
    // The flags are read by coefficient index up to p, so a vector of another length is refused
    // before any use.
    if (job.unpenalised.size() != p) {
      d.status = RunStatus::kRefused;
      d.accept_stat = std::numeric_limits<double>::quiet_NaN();
      return d;
    }
    opt.unpenalised = job.unpenalised.data();
  }
  d.nrec = record_count(prob.nsim, prob.thin);
  DrawTargets out;
  std::vector<std::size_t> per_coefficient;
  try {
    const auto add = [&](const char* name, std::size_t columns) {
      d.series.push_back({name, static_cast<std::int32_t>(columns),
                          std::vector<double>(static_cast<std::size_t>(d.nrec) * columns, 0.0)});
    };
    add("beta", p);
    // A held sigma is recorded too (a constant series), so that every consumer of the
    // likelihood's precision reads it the same way.
    const bool sigma_recorded = prob.family == Family::kContinuous &&
                             opt.sigma_update != SigmaUpdate::kRoutines;
    if (sigma_recorded) {
      add("sigma", 1);
    }
    // Index of the prior's first series: 2 when sigma is recorded, else 1. Series k then goes to
    // out.prior[k - first_prior], in kSeries order.
    const std::size_t first_prior = d.series.size();
    visit_prior(opt.prior.kind, [&](auto tag) {
      for (const SeriesShape& shape : decltype(tag)::type::kSeries) {
        if (shape.per_coefficient) {
          per_coefficient.push_back(d.series.size());
        }
        add(shape.name, shape.per_coefficient ? p : 1);
      }
    });
    // These are raw pointers into the series' buffers: no series may be resized until the sampler
    // returns.
    out.beta = d.series[0].values.data();
    out.sigma = sigma_recorded ? d.series[1].values.data() : nullptr;
    for (std::size_t k = first_prior; k < d.series.size(); ++k) {
      out.prior[k - first_prior] = d.series[k].values.data();
    }
  } catch (...) {
    d = ChainDraws{};
    d.status = RunStatus::kRefused;
    d.accept_stat = std::numeric_limits<double>::quiet_NaN();
    return d;
  }
  out.accept_stat = &d.accept_stat;
  ChainSource src(job.engine_seed);
  auto observer = [&](std::int32_t iter) {
    d.sweeps_done = iter;
    return on_sweep(iter);
  };
  try {
    d.status = run_sampler(src, prob, opt, out, observer);
  } catch (...) {
    d.status = RunStatus::kRefused;
  }
  if (d.status == RunStatus::kRefused || d.status == RunStatus::kNumericalFailure) {
    d.accept_stat = std::numeric_limits<double>::quiet_NaN();
  }
  // Done after the run, so NaN replaces whatever the sampler left in those columns.
  if (opt.unpenalised != nullptr) {
    for (std::size_t k : per_coefficient) {
      mark_unpenalised(opt.unpenalised, p, d.series[k]);
    }
  }
  return d;
}

}  // namespace

std::vector<ChainJob> make_chain_jobs(const Problem& problem, const SamplerOptions& options,
                                      std::uint32_t seed, int chains) {
  std::vector<ChainJob> jobs;
  for (int k = 1; k <= chains; ++k) {
    ChainJob job;
    job.problem = problem;
    job.options = options;
    job.engine_seed = chain_seed(seed, static_cast<std::uint32_t>(k));
    jobs.push_back(job);
  }
  return jobs;
}

std::vector<ChainDraws> run_chain_jobs(const std::vector<ChainJob>& jobs,
                                       const RunnerSettings& settings, ChainObserver* observer) {
  std::vector<ChainDraws> results(jobs.size());
  if (jobs.empty()) {
    return results;
  }
  int threads = settings.threads;
  if (threads <= 0) {
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  // More threads than jobs would sit idle: 8 threads for 3 jobs become 3.
  threads = std::min<int>(threads, static_cast<int>(jobs.size()));
  SharedProgress progress(jobs.size());
  const std::int32_t every = std::max<std::int32_t>(1, settings.progress_every);

  if (threads <= 1) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (progress.stop.load()) {
        results[k].status = RunStatus::kStopped;
        continue;
      }
      results[k] = run_one(jobs[k], [&](std::int32_t iter) {
        progress.sweeps[k].store(iter, std::memory_order_relaxed);
        // With every = 100 and nsim = 250, reports come at sweeps 100, 200 and 250.
        if (observer != nullptr && (iter % every == 0 || iter == jobs[k].problem.nsim)) {
          if (!observer->on_progress(progress.snapshot())) {
            progress.stop.store(true);
          }
        }
        return !progress.stop.load(std::memory_order_relaxed);
      });
    }
    return results;
  }

  std::atomic<std::size_t> next_job{0};
  std::atomic<int> running{threads};
  std::mutex mutex;
  std::condition_variable finished;
  auto worker = [&]() {
    for (;;) {
      // Each index goes to exactly one worker, so writes to `results` never share an element and
      // need no lock.
      const std::size_t k = next_job.fetch_add(1);
      if (k >= jobs.size()) {
        break;
      }
      if (progress.stop.load()) {
        results[k].status = RunStatus::kStopped;
        continue;
      }
      results[k] = run_one(jobs[k], [&](std::int32_t iter) {
        progress.sweeps[k].store(iter, std::memory_order_relaxed);
        return !progress.stop.load(std::memory_order_relaxed);
      });
    }
    {
      // The caller tests `running` and starts waiting under this mutex, so the last decrement
      // cannot slip between the two and leave it asleep until the poll times out.
      std::lock_guard<std::mutex> lock(mutex);
      running.fetch_sub(1);
    }
    finished.notify_all();
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back(worker);
    }
  } catch (...) {
    // Fewer threads than asked for: the ones started take every job.
    running.fetch_sub(threads - static_cast<int>(pool.size()));
    // With no thread started, `running` is already 0 and the caller does the jobs itself; worker()
    // takes it to -1, which the loop below also treats as finished.
    if (pool.empty()) {
      worker();
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    const auto poll = std::chrono::milliseconds(std::max(1, settings.poll_milliseconds));
    while (running.load() > 0) {
      finished.wait_for(lock, poll);
      if (observer != nullptr && !progress.stop.load()) {
        // Released during the callback, so a slow observer does not block workers that are
        // finishing.
        lock.unlock();
        const bool go_on = observer->on_progress(progress.snapshot());
        lock.lock();
        if (!go_on) {
          progress.stop.store(true);
        }
      }
    }
  }
  // A zero count does not mean the threads have exited: one may still be in notify_all, using
  // locals of this function, so all are joined before returning.
  for (auto& t : pool) {
    t.join();
  }
  return results;
}

}  // namespace qrshrink
