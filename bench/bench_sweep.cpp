// Cost of one sweep: the literal reference, the exact production sweep (bit-identical to it),
// the incremental sweep, and the bare kernel draws one sweep makes (the floor at p = 1).
// Each iteration runs a whole call of kSweeps sweeps from the start values; times are reported
// per call, so ratios of two benchmarks with the same (n, p) are ratios of sweep costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/deviates.hpp"
#include "support/reference_vantrel.hpp"
#include "samplers/sampler.hpp"

namespace {

using namespace qrshrink;

constexpr std::uint64_t kSeed = 20261222u;

struct Data {
  int n, p;
  std::vector<double> x, y;
};

// Intercept plus standard normal columns; half the coefficients zero; Laplace noise.
Data make_data(int n, int p) {
  Data d{n, p, std::vector<double>(static_cast<std::size_t>(n) * p), std::vector<double>(n)};
  std::mt19937_64 eng(static_cast<std::uint64_t>(n) * 7919u + p);
  std::normal_distribution<double> normal;
  std::exponential_distribution<double> expo(1.0);
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) {
      d.x[static_cast<std::size_t>(j) * n + i] = j == 0 ? 1.0 : normal(eng);
    }
  }
  for (int i = 0; i < n; ++i) {
    double eta = 0.0;
    for (int j = 0; j < p; ++j) {
      eta += d.x[static_cast<std::size_t>(j) * n + i] * (j % 2 == 0 ? 1.0 : 0.0);
    }
    d.y[i] = eta + expo(eng) - expo(eng);
  }
  return d;
}

struct Draws {
  explicit Draws(std::int64_t nrec, int p)
      : beta(nrec * p), s(nrec * p), s_shape(nrec), s_rate(nrec) {}
  std::vector<double> beta, s, s_shape, s_rate;
  double accept = 0.0;
  // The routines prior's series; another prior records beta alone.
  DrawTargets targets() {
    RoutinesOutputs out;
    out.beta = beta.data();
    out.s = s.data();
    out.s_shape = s_shape.data();
    out.s_rate = s_rate.data();
    out.accept_stat = &accept;
    return out.targets();
  }
};

Problem problem_of(const Data& d, int sweeps) {
  return make_problem(Family::kContinuous, d.n, d.p, d.x.data(), d.y.data(), 0.5, sweeps);
}

void run_reference(const Data& d, int sweeps, Draws& out) {
  ChainSource src(kSeed);
  reference::vantrel(src, d.n, d.p, sweeps, 1, d.y.data(), 0.5, 0.1, d.x.data(), 1.0, 1.0,
                     out.beta.data(), out.s.data(), out.s_shape.data(), out.s_rate.data(),
                     &out.accept);
}

void run_production(const Data& d, int sweeps, CoefficientAlgorithm algorithm, Draws& out) {
  ChainSource src(kSeed);
  SamplerOptions opt = routines_options();
  opt.algorithm = algorithm;
  run_sampler(src, problem_of(d, sweeps), opt, out.targets());
}

// Sweeps per call: enough that the start-up is a small part of the cost.
int sweeps_for(int n, int p) {
  const double work = static_cast<double>(n) * p * p;
  return work > 1e7 ? 2 : (work > 1e5 ? 10 : 50);
}

void BM_ReferenceSweep(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int sweeps = sweeps_for(d.n, d.p);
  Draws out(sweeps, d.p);
  for (auto _ : state) {
    run_reference(d, sweeps, out);
    benchmark::DoNotOptimize(out.beta.data());
  }
  state.counters["sweeps"] = sweeps;
}

void BM_ExactSweep(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int sweeps = sweeps_for(d.n, d.p);
  Draws out(sweeps, d.p);
  {
    // A speed-up is only worth reporting for a sweep that reproduces the reference.
    Draws ref(sweeps, d.p);
    run_reference(d, sweeps, ref);
    run_production(d, sweeps, CoefficientAlgorithm::kExact, out);
    if (ref.beta != out.beta || ref.s != out.s || ref.s_shape != out.s_shape ||
        std::memcmp(&ref.accept, &out.accept, sizeof(double)) != 0) {
      state.SkipWithError("exact sweep differs from the reference");
      return;
    }
  }
  for (auto _ : state) {
    run_production(d, sweeps, CoefficientAlgorithm::kExact, out);
    benchmark::DoNotOptimize(out.beta.data());
  }
  state.counters["sweeps"] = sweeps;
}

// Ten times the sweeps of the exact benchmark: the incremental sweep's steady state (it sums
// x * beta in full only every few dozen sweeps) needs more than two sweeps to show.
void BM_IncrementalSweep(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int sweeps = 10 * sweeps_for(d.n, d.p);
  Draws out(sweeps, d.p);
  for (auto _ : state) {
    run_production(d, sweeps, CoefficientAlgorithm::kIncremental, out);
    benchmark::DoNotOptimize(out.beta.data());
  }
  state.counters["sweeps"] = sweeps;
}

// The calibrated sampler (the R package's default), for the floor below.
void BM_CalibratedSweep(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int sweeps = sweeps_for(d.n, d.p);
  Draws out(sweeps, d.p);
  std::vector<unsigned char> unpenalised(d.p, 0);
  unpenalised[0] = 1;
  SamplerOptions opt = calibrated_options();
  opt.unpenalised = unpenalised.data();
  for (auto _ : state) {
    ChainSource src(kSeed);
    run_sampler(src, problem_of(d, sweeps), opt, out.targets());
    benchmark::DoNotOptimize(out.beta.data());
  }
  state.counters["sweeps"] = sweeps;
}

// The deviates of `sweeps` sweeps and nothing else: n + p inverse-Gaussian, p normal, p + 4
// gamma and two normal deviates per sweep, with arguments of the size a fit sees.
template <InvGaussForm Form>
void BM_KernelDraws(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int sweeps = sweeps_for(d.n, d.p);
  std::vector<double> mean(d.n);
  for (int i = 0; i < d.n; ++i) {
    const double r = d.y[i] - d.x[i];
    mean[i] = std::sqrt(1.0 / (r * r));
  }
  const double shape_sigma = 1.5 * d.n + 1.0;
  for (auto _ : state) {
    ChainSource src(kSeed);
    double sink = 0.0;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
      for (int i = 0; i < d.n; ++i) {
        sink += draw_invgauss<Form>(src, mean[i], 0.5);
      }
      for (int j = 0; j < d.p; ++j) {
        sink += draw_invgauss<Form>(src, 1.0, 1.0);
        sink += draw_normal(src);
      }
      sink += draw_gamma(src, shape_sigma, Rate{static_cast<double>(d.n)});
      for (int j = 0; j < d.p; ++j) {
        sink += draw_gamma(src, 2.0, Scale{1.0});
      }
      sink += draw_gamma(src, 1.0 + d.p, Scale{1.0});
      sink += draw_gamma(src, 1.5 + d.p, Scale{1.0});
      sink += draw_normal(src);
      sink += draw_gamma(src, static_cast<double>(d.p), Scale{1.0});
      sink += draw_normal(src);
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["sweeps"] = sweeps;
}

// (n, p) of the targets: two shapes for the exact speed-up, p = 1 against the draws alone.
void exact_shapes(benchmark::internal::Benchmark* b) {
  b->Args({2000, 50})->Args({1000, 200})->Args({2000, 1});
}

BENCHMARK(BM_ReferenceSweep)->Apply(exact_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactSweep)->Apply(exact_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalSweep)->Args({1000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalibratedSweep)->Args({2000, 5})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_KernelDraws, InvGaussForm::kTextbook)
    ->Args({2000, 1})
    ->Args({1000, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_KernelDraws, InvGaussForm::kStable)
    ->Args({2000, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
