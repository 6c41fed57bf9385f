// Throughput of the chain runner: one chain on one thread against four chains on four threads
// (real time). The four-chain run is also made on one thread first and must give the same draws
// as on four; otherwise the benchmark reports an error instead of a time.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "samplers/chain_runner.hpp"

namespace {

using namespace qrshrink;

constexpr int kN = 2000;
constexpr int kP = 20;
constexpr int kSweeps = 300;

struct Data {
  std::vector<double> x, y;
};

const Data& data() {
  static const Data d = [] {
    Data out{std::vector<double>(static_cast<std::size_t>(kN) * kP), std::vector<double>(kN)};
    std::mt19937_64 eng(42);
    std::normal_distribution<double> normal;
    for (int j = 0; j < kP; ++j) {
      for (int i = 0; i < kN; ++i) {
        out.x[static_cast<std::size_t>(j) * kN + i] = j == 0 ? 1.0 : normal(eng);
      }
    }
    for (int i = 0; i < kN; ++i) {
      out.y[i] = out.x[static_cast<std::size_t>(kN) + i] + normal(eng);
    }
    return out;
  }();
  return d;
}

std::vector<ChainJob> jobs(int chains) {
  const Problem pr =
      make_problem(Family::kContinuous, kN, kP, data().x.data(), data().y.data(), 0.5, kSweeps);
  return make_chain_jobs(pr, calibrated_options(), 17u, chains);
}

bool same_draws(const std::vector<ChainDraws>& a, const std::vector<ChainDraws>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].status != RunStatus::kCompleted || a[k].series.size() != b[k].series.size()) {
      return false;
    }
    for (std::size_t q = 0; q < a[k].series.size(); ++q) {
      if (a[k].series[q].values != b[k].series[q].values) {
        return false;
      }
    }
  }
  return true;
}

void BM_Chains(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  const std::vector<ChainJob> work = jobs(chains);
  RunnerSettings settings;
  settings.threads = chains;
  if (chains > 1) {
    RunnerSettings serial;
    serial.threads = 1;
    if (!same_draws(run_chain_jobs(work, serial), run_chain_jobs(work, settings))) {
      state.SkipWithError("draws depend on the number of threads");
      return;
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_chain_jobs(work, settings));
  }
  state.counters["chains"] = chains;
}

BENCHMARK(BM_Chains)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
