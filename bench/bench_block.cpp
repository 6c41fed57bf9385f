// Cost of the block coefficient draw against the coordinate update, per sweep: the draw alone
// (form Q, factorise, solve) and whole calibrated sweeps with each coefficient algorithm, over
// shapes on both sides of p = n. Each sweep benchmark runs kSweeps sweeps per iteration, so its
// time divided by kSweeps is the cost of one sweep; ratios of two algorithms at the same (n, p)
// are ratios of sweep costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "samplers/chain_runner.hpp"
#include "samplers/coefficient_block.hpp"

namespace {

using namespace qrshrink;

constexpr int kSweeps = 20;

struct Data {
  int n, p;
  std::vector<double> x, y, w, t, d;
};

// Intercept plus AR(0.5) columns, a sparse truth and Laplace noise; weights and working
// responses of the size a fit at tau 0.5 sees (w = sigma / (2 v), v ~ Exp).
Data make_data(int n, int p) {
  Data d{n, p, std::vector<double>(static_cast<std::size_t>(n) * p), std::vector<double>(n),
         std::vector<double>(n), std::vector<double>(n), std::vector<double>(p, 1.0)};
  std::mt19937_64 eng(static_cast<std::uint64_t>(n) * 7919u + p);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> expo(1.0);
  for (int i = 0; i < n; ++i) {
    double prev = normal(eng);
    for (int j = 0; j < p; ++j) {
      prev = 0.5 * prev + std::sqrt(0.75) * normal(eng);
      d.x[static_cast<std::size_t>(j) * n + i] = j == 0 ? 1.0 : prev;
    }
    double eta = 0.0;
    for (int j = 0; j < p && j < 6; ++j) {
      eta += d.x[static_cast<std::size_t>(j) * n + i];
    }
    d.y[i] = eta + expo(eng) - expo(eng);
    d.w[i] = 1.0 / (2.0 * (expo(eng) + 1e-3));
    d.t[i] = d.y[i];
  }
  d.d[0] = 0.0;  // the intercept is flat
  return d;
}

void BM_BlockDraw(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  BlockWorkspace ws;
  std::vector<double> beta(d.p);
  ChainSource src(11);
  for (auto _ : state) {
    const bool ok = draw_coefficients_block(src, d.x.data(), d.n, d.p, d.w.data(), d.t.data(),
                                            d.d.data(), ws, beta.data());
    if (!ok) {
      state.SkipWithError("block draw refused");
      return;
    }
    benchmark::DoNotOptimize(beta.data());
  }
}

// kSweeps calibrated sweeps (default prior, intercept flat) with the given coefficient
// algorithm, through the chain runner on the calling thread.
template <CoefficientAlgorithm Algorithm>
void BM_CalibratedSweeps(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  ChainJob job;
  job.problem = make_problem(Family::kContinuous, d.n, d.p, d.x.data(), d.y.data(), 0.5, kSweeps);
  job.options = calibrated_options();
  job.options.algorithm = Algorithm;
  job.unpenalised.assign(d.p, 0);
  job.unpenalised[0] = 1;
  job.engine_seed = 13;
  const std::vector<ChainJob> jobs{job};
  for (auto _ : state) {
    const std::vector<ChainDraws> draws = run_chain_jobs(jobs, RunnerSettings{});
    if (draws.front().status != RunStatus::kCompleted) {
      state.SkipWithError("run did not complete");
      return;
    }
    benchmark::DoNotOptimize(draws.front().nrec);
  }
}

void shapes(benchmark::internal::Benchmark* b) {
  b->Args({200, 5})->Args({2000, 5})->Args({2000, 20})->Args({2000, 50})->Args({1000, 200})
      ->Args({100, 500});
}

BENCHMARK(BM_BlockDraw)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CalibratedSweeps, CoefficientAlgorithm::kIncremental)
    ->Apply(shapes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CalibratedSweeps, CoefficientAlgorithm::kBlock)
    ->Apply(shapes)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
