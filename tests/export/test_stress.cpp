// Many threads at once through every entry point: the C routines, which share the process-wide
// uniform stream, and the chain runner, whose chains each own a generator. Run under
// ThreadSanitizer as well, where a data race fails the program. (The lock of the stream itself
// is tested in tests/kernels/test_uniform_source_threads.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/qrshrink.h"
#include "samplers/chain_runner.hpp"
#include "tests/export/test_stress_support.hpp"
#include "tests/support/run_together.hpp"

namespace qrshrink::testing {
namespace {

constexpr Shape kShapes[] = {
    {Family::kContinuous, 40, 3, 30, 1}, {Family::kContinuous, 7, 1, 20, 3},
    {Family::kContinuous, 60, 5, 12, 4}, {Family::kContinuous, 25, 4, 40, 7},
    {Family::kContinuous, 3, 2, 9, 2},   {Family::kBinary, 50, 3, 25, 1},
    {Family::kBinary, 12, 2, 16, 5},     {Family::kBinary, 30, 4, 10, 10},
    {Family::kBinary, 80, 2, 8, 3},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 80;
constexpr std::uint32_t kChainSeed = 2024;
constexpr int kChains = 3;

struct Reference {
  ProblemData data;
  bool finite_alone;
  std::vector<ChainDraws> chains;
};

std::vector<Reference> single_threaded_references() {
  std::vector<Reference> refs;
  for (int k = 0; k < kShapeCount; ++k) {
    ProblemData data(kShapes[k], static_cast<std::uint32_t>(k));
    const int seed = 100 + k;
    qrshrink_seed_(&seed);
    const bool finite = call_routine(data).all_finite();
    std::vector<ChainDraws> chains = run_chains(data, kChainSeed, kChains, 1);
    refs.push_back(Reference{std::move(data), finite, std::move(chains)});
  }
  return refs;
}

// 16 threads x 80 calls; a third of the calls run the chain runner (itself on 1 to 3
// threads), the rest vantrel_ or qrbal_; every tenth call also reseeds the shared stream.
// Catches a crash or race in either path, a non-finite value that the same call alone does
// not give, and chain draws that depend on what else runs (they must match bit for bit).
TEST(ExportStress, ManyThreadsThroughEveryEntryPoint) {
  const std::vector<Reference> refs = single_threaded_references();
  int finite_shapes = 0;
  for (const Reference& r : refs) {
    finite_shapes += r.finite_alone ? 1 : 0;
  }
  ASSERT_EQ(finite_shapes, kShapeCount) << "the fixture problems are meant to be well posed";

  std::vector<std::string> faults(kThreads);
  std::atomic<int> routine_calls{0}, chain_calls{0};
  std::atomic<bool> go{false};
  auto worker = [&](int t) {
    while (!go.load()) {
      std::this_thread::yield();
    }
    std::ostringstream log;
    for (int c = 0; c < kCallsPerThread; ++c) {
      const int k = (t * 5 + c) % kShapeCount;
      const Reference& ref = refs[static_cast<std::size_t>(k)];
      if (c % 10 == 9) {
        const int seed = t * 1000 + c;
        qrshrink_seed_(&seed);
      }
      if ((t + c) % 3 == 0) {
        const std::vector<ChainDraws> got = run_chains(ref.data, kChainSeed, kChains, 1 + c % 3);
        for (int j = 0; j < kChains; ++j) {
          if (!same_bits(got[static_cast<std::size_t>(j)], ref.chains[static_cast<std::size_t>(j)])) {
            log << "chain " << j << " of shape " << k << " differs from its lone run\n";
          }
        }
        chain_calls.fetch_add(1);
      } else {
        const CallOutputs out = call_routine(ref.data);
        if (ref.finite_alone && !out.all_finite()) {
          log << "shape " << k << ": non-finite output under load\n";
        }
        if (!(out.accept_stat >= -1.0 && out.accept_stat <= 1.0)) {
          log << "shape " << k << ": accept_stat " << out.accept_stat << " outside [-1, 1]\n";
        }
        routine_calls.fetch_add(1);
      }
    }
    faults[static_cast<std::size_t>(t)] = log.str();
  };
  run_together(kThreads, worker, go);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[static_cast<std::size_t>(t)], "") << "thread " << t;
  }
  EXPECT_EQ(routine_calls.load() + chain_calls.load(), kThreads * kCallsPerThread);
}

// The C routines draw from the process-wide stream and the chain runner only from its own
// generators, so a seeded sequence of calls on one thread gives the same bits whether or not
// chain runs go on beside it. Catches a chain that draws from (or reseeds) the shared stream.
TEST(ExportStress, SeededCallSequenceIgnoresConcurrentChains) {
  const std::vector<Reference> refs = single_threaded_references();
  const int seed = 4321;
  auto sequence = [&]() {
    std::vector<CallOutputs> outs;
    qrshrink_seed_(&seed);
    for (int round = 0; round < 2; ++round) {
      for (const Reference& r : refs) {
        outs.push_back(call_routine(r.data));
      }
    }
    return outs;
  };
  const std::vector<CallOutputs> alone = sequence();

  std::atomic<bool> stop{false};
  std::atomic<int> chain_faults{0}, chain_runs{0};
  auto chains_beside = [&](int t) {
    for (int c = 0; !stop.load() || c < 2; ++c) {
      const Reference& r = refs[static_cast<std::size_t>((t + c) % kShapeCount)];
      const std::vector<ChainDraws> got = run_chains(r.data, kChainSeed, kChains, kChains);
      for (int j = 0; j < kChains; ++j) {
        if (!same_bits(got[static_cast<std::size_t>(j)], r.chains[static_cast<std::size_t>(j)])) {
          chain_faults.fetch_add(1);
        }
      }
      chain_runs.fetch_add(1);
    }
  };
  std::vector<std::thread> beside;
  for (int t = 0; t < 3; ++t) {
    beside.emplace_back(chains_beside, t);
  }
  while (chain_runs.load() == 0) {
    std::this_thread::yield();
  }
  const std::vector<CallOutputs> with_chains = sequence();
  stop.store(true);
  for (auto& th : beside) {
    th.join();
  }
  ASSERT_EQ(with_chains.size(), alone.size());
  for (std::size_t k = 0; k < alone.size(); ++k) {
    EXPECT_TRUE(same_bits(with_chains[k], alone[k])) << "call " << k << " of the sequence";
  }
  EXPECT_EQ(chain_faults.load(), 0);
}

}  // namespace
}  // namespace qrshrink::testing
