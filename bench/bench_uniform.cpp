// Cost of one request of the process-wide uniform source against its parts: a bare engine
// step and one uncontended atomic exchange. The source's contract (a lock around each request,
// a pair never split) is kept; this measures what it costs when nobody else is drawing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <random>

#include "kernels/uniform_source.hpp"

namespace {

using namespace qrshrink;

// The engine behind both sources.
void BM_EngineStep(benchmark::State& state) {
  Mt19937_64 engine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine());
  }
}

// The standard library's engine with the same stream, for the record.
void BM_StdEngineStep(benchmark::State& state) {
  std::mt19937_64 engine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine());
  }
}

void BM_UncontendedAtomicExchange(benchmark::State& state) {
  std::atomic<bool> flag{false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(flag.exchange(false, std::memory_order_acquire));
  }
}

void BM_ProcessSourceUniform(benchmark::State& state) {
  ProcessSource src;
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.draw_uniform());
  }
}

void BM_ProcessSourcePair(benchmark::State& state) {
  ProcessSource src;
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.draw_uniform_pair());
  }
}

// The alternative lock, for the record: the same request under a std::mutex.
void BM_MutexUniform(benchmark::State& state) {
  std::mutex mutex;
  Mt19937_64 engine;
  for (auto _ : state) {
    std::uint64_t bits;
    {
      std::lock_guard<std::mutex> lock(mutex);
      bits = engine();
    }
    benchmark::DoNotOptimize(uniform_from_bits(bits));
  }
}

void BM_ChainSourceUniform(benchmark::State& state) {
  ChainSource src(5489u);
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.draw_uniform());
  }
}

BENCHMARK(BM_EngineStep);
BENCHMARK(BM_StdEngineStep);
BENCHMARK(BM_UncontendedAtomicExchange);
BENCHMARK(BM_ProcessSourceUniform);
BENCHMARK(BM_ProcessSourcePair);
BENCHMARK(BM_MutexUniform);
BENCHMARK(BM_ChainSourceUniform);

}  // namespace

BENCHMARK_MAIN();
