// Requests the library cannot serve: sizes whose storage or index arithmetic would overflow,
// storage that cannot be had, and a host thread that traps floating-point exceptions. Each must
// come back as the documented report, accept_stat = NaN with nothing else written, or run as
// usual; never a crash.
//
// This program replaces the global allocator with one that can refuse: requests above a cap
// (a machine without that much memory, deterministically and without touching real memory)
// or the k-th request from now (every allocation site in turn).
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "export/qrshrink.h"
#include "samplers/chain_runner.hpp"
#include "tests/export/test_stress_support.hpp"

namespace {

std::atomic<std::size_t> g_byte_cap{std::numeric_limits<std::size_t>::max()};
std::atomic<long> g_fail_countdown{0};  // k > 0: the k-th request from now fails
std::atomic<bool> g_injected{false};

void* allocate(std::size_t size) noexcept {
  if (size > g_byte_cap.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  if (g_fail_countdown.load(std::memory_order_relaxed) > 0 && g_fail_countdown.fetch_sub(1) == 1) {
    g_injected.store(true);
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that the compiler does not pair a visible free with an operator new.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace qrshrink::testing {
namespace {

constexpr double kSentinel = 7.25;
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

// While alive, no single allocation may exceed `bytes`.
struct AllocationCap {
  explicit AllocationCap(std::size_t bytes) { g_byte_cap.store(bytes); }
  ~AllocationCap() { g_byte_cap.store(std::numeric_limits<std::size_t>::max()); }
};

// While alive, the k-th allocation from now fails; fired() says whether it came.
struct FailingAllocation {
  explicit FailingAllocation(long k) {
    g_injected.store(false);
    g_fail_countdown.store(k);
  }
  ~FailingAllocation() { g_fail_countdown.store(0); }
  static bool fired() { return g_injected.load(); }
};

// An array of `count` sentinels when that is small, else null: a refusal must not touch it.
struct MaybeArray {
  explicit MaybeArray(std::int64_t count) {
    if (count >= 0 && count <= (1 << 20)) {
      cells.assign(static_cast<std::size_t>(count), kSentinel);
      given = true;
    }
  }
  double* data() { return given ? cells.data() : nullptr; }
  bool untouched() const {
    for (double c : cells) {
      if (!same_bits(c, kSentinel)) {
        return false;
      }
    }
    return true;
  }
  std::vector<double> cells;
  bool given = false;
};

struct Oversized {
  const char* what;
  Family family;
  std::int32_t n, p, nsim, thin;
};

std::int64_t clamp0(std::int32_t v) { return v > 0 ? v : 0; }

// Every case is refused by the library's size checks or by the capped allocator; arrays
// the caller could not have are passed as null, so that reading or writing them crashes.
TEST(ResourceLimits, OversizedRequestsAreRefusedWithoutWriting) {
  const Oversized cases[] = {
      {"x offsets beyond the address space", Family::kContinuous, kMaxInt, kMaxInt, 1, 1},
      {"x offsets beyond the address space", Family::kBinary, kMaxInt, kMaxInt, 1, 1},
      {"draw offsets beyond the address space", Family::kContinuous, 1, kMaxInt, kMaxInt, 1},
      {"draw offsets beyond the address space", Family::kBinary, 0, kMaxInt, kMaxInt, 1},
      {"observation storage", Family::kContinuous, kMaxInt, 0, 1, 1},
      {"observation storage", Family::kBinary, kMaxInt, 0, 5, 2},
      {"observation storage with one column", Family::kBinary, 1 << 30, 1, 1, 2},
      {"coefficient storage", Family::kContinuous, 0, kMaxInt, 1, 2},
      {"coefficient storage", Family::kBinary, -5, kMaxInt, 3, 4},
  };
  const AllocationCap cap(std::size_t{256} << 20);
  const double tau = 0.5, mh_sd = 0.1, a = 1.0, b = 1.0;
  for (const Oversized& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t nrec = record_count(c.nsim, c.thin);
    const std::int64_t cells = nrec * clamp0(c.p);
    MaybeArray y(clamp0(c.n)), x(clamp0(c.n) * clamp0(c.p)), beta(cells), s(cells), omega(cells),
        s_shape(nrec), s_rate(nrec);
    double accept = kSentinel;
    if (c.family == Family::kBinary) {
      qrbal_(&c.n, &c.p, &c.nsim, &c.thin, y.data(), &tau, &mh_sd, x.data(), &a, &b, beta.data(),
             s.data(), s_shape.data(), s_rate.data(), &accept, omega.data());
    } else {
      vantrel_(&c.n, &c.p, &c.nsim, &c.thin, y.data(), &tau, &mh_sd, x.data(), &a, &b,
               beta.data(), s.data(), s_shape.data(), s_rate.data(), &accept);
    }
    EXPECT_TRUE(std::isnan(accept)) << c.n << " x " << c.p << ", nsim " << c.nsim;
    for (const MaybeArray* out : {&beta, &s, &omega, &s_shape, &s_rate}) {
      EXPECT_TRUE(out->untouched());
    }
  }
}

// The chain runner allocates every chain's draws itself; a chain whose draws or state cannot
// be had reports kRefused with NaN and no rows, and its neighbours still run.
TEST(ResourceLimits, ChainRunnerRefusesOversizedJobsAlone) {
  const ProblemData small({Family::kContinuous, 20, 2, 10, 1}, 3);
  const std::vector<ChainDraws> alone = run_chains(small, 9, 1, 1);
  const AllocationCap cap(std::size_t{256} << 20);
  struct Case {
    std::int32_t n, p, nsim;
  } cases[] = {{1, 1 << 28, 1 << 10}, {kMaxInt, kMaxInt, 1}, {kMaxInt, 0, 1}, {0, kMaxInt, 2}};
  for (const Case& c : cases) {
    std::vector<ChainJob> jobs = make_chain_jobs(small.problem(), routines_options(), 9, 1);
    ChainJob big = jobs[0];
    big.problem.n = c.n;
    big.problem.p = c.p;
    big.problem.nsim = c.nsim;
    big.problem.y = nullptr;
    big.problem.x = nullptr;
    jobs.insert(jobs.begin(), big);
    for (int threads : {1, 2}) {
      RunnerSettings settings;
      settings.threads = threads;
      const std::vector<ChainDraws> got = run_chain_jobs(jobs, settings);
      EXPECT_EQ(got[0].status, RunStatus::kRefused) << c.n << " x " << c.p;
      EXPECT_TRUE(std::isnan(got[0].accept_stat));
      EXPECT_EQ(got[0].sweeps_done, 0);
      EXPECT_TRUE(same_bits(got[1], alone[0]));
    }
  }
}

// Fails the first, second, ... allocation of a call until a call no longer reaches the
// failure. A failed call must leave every output untouched and report NaN; the call that
// gets all its storage must give the same bits as one that never saw an injection.
TEST(ResourceLimits, EveryAllocationFailureOfACallIsReported) {
  for (Family family : {Family::kContinuous, Family::kBinary}) {
    const ProblemData d({family, 15, 3, 12, 2}, 5);
    const int seed = 31;
    qrshrink_seed_(&seed);
    const CallOutputs clean = call_routine(d, kSentinel);
    long sites = 0;
    for (long k = 1; k < 200; ++k) {
      qrshrink_seed_(&seed);
      CallOutputs out = outputs_for(d.shape, kSentinel);
      bool fired;
      {
        const FailingAllocation fail(k);
        call_routine_into(d, out);
        fired = FailingAllocation::fired();
      }
      if (!fired) {
        EXPECT_TRUE(same_bits(out, clean));
        break;
      }
      ++sites;
      EXPECT_TRUE(std::isnan(out.accept_stat)) << "allocation " << k;
      const CallOutputs untouched = outputs_for(d.shape, kSentinel);
      EXPECT_TRUE(same_bits(out.beta, untouched.beta) && same_bits(out.s, untouched.s) &&
                  same_bits(out.omega, untouched.omega) &&
                  same_bits(out.s_shape, untouched.s_shape) &&
                  same_bits(out.s_rate, untouched.s_rate))
          << "allocation " << k;
    }
    EXPECT_GT(sites, 3) << "the sampler state takes several allocations";
  }
}

// The same for the chain runner, on one thread and on several (where the failure may hit a
// thread's start-up instead): either std::bad_alloc comes out of run_chain_jobs, or each chain
// is refused with NaN or matches its lone run bit for bit.
TEST(ResourceLimits, ChainRunnerSurvivesEveryAllocationFailure) {
  const ProblemData d({Family::kBinary, 12, 2, 8, 1}, 8);
  const std::vector<ChainDraws> alone = run_chains(d, 5, 3, 1);
  const std::vector<ChainJob> jobs = make_chain_jobs(d.problem(), routines_options(), 5, 3);
  for (int threads : {1, 3}) {
    RunnerSettings settings;
    settings.threads = threads;
    long sites = 0;
    for (long k = 1; k < 400; ++k) {
      std::vector<ChainDraws> got;
      bool threw = false, fired;
      {
        const FailingAllocation fail(k);
        try {
          got = run_chain_jobs(jobs, settings);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        fired = FailingAllocation::fired();
      }
      if (!fired) {
        ASSERT_EQ(got.size(), alone.size());
        for (std::size_t j = 0; j < got.size(); ++j) {
          EXPECT_TRUE(same_bits(got[j], alone[j]));
        }
        break;
      }
      ++sites;
      if (threw) {
        continue;
      }
      ASSERT_EQ(got.size(), alone.size()) << "allocation " << k;
      for (std::size_t j = 0; j < got.size(); ++j) {
        const bool refused = got[j].status == RunStatus::kRefused &&
                             std::isnan(got[j].accept_stat) && got[j].sweeps_done == 0;
        EXPECT_TRUE(refused || same_bits(got[j], alone[j]))
            << "allocation " << k << ", chain " << j << ", " << threads << " threads, status " << static_cast<int>(got[j].status) << " sweeps " << got[j].sweeps_done << " acc " << got[j].accept_stat << " nrec " << got[j].nrec;
      }
    }
    EXPECT_GT(sites, 3);
  }
}

#if defined(__GLIBC__) && defined(FE_INVALID) && defined(FE_DIVBYZERO) && defined(FE_OVERFLOW)
// A host thread that traps invalid operations, division by zero and overflow, rounds upward
// and carries a raised flag. A call whose inputs make every kind of non-finite value must not
// trap, must round to nearest inside (same bits as from the default environment), and must
// hand the host its environment back unchanged, flags included.
TEST(FloatingPointEnvironment, TrappingHostThreadIsNeitherTrappedNorChanged) {
  constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  ProblemData d({Family::kContinuous, 6, 2, 10, 1}, 2);
  d.y[0] = std::numeric_limits<double>::infinity();
  d.y[1] = std::numeric_limits<double>::quiet_NaN();
  d.x[7] = 1e308;
  ProblemData b({Family::kBinary, 6, 2, 10, 1}, 2);
  b.x[8] = -std::numeric_limits<double>::infinity();
  for (const ProblemData* prob : {&d, &b}) {
    const int seed = 3;
    qrshrink_seed_(&seed);
    const CallOutputs plain = call_routine(*prob);
    std::fenv_t before;
    std::fegetenv(&before);
    qrshrink_seed_(&seed);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_UNDERFLOW);
    std::fesetround(FE_UPWARD);
    feenableexcept(kTraps);
    const CallOutputs trapped = call_routine(*prob);
    const int traps_after = fegetexcept();
    const int round_after = std::fegetround();
    const int flags_after = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetenv(&before);
    EXPECT_EQ(traps_after, kTraps);
    EXPECT_EQ(round_after, FE_UPWARD);
    EXPECT_EQ(flags_after, FE_UNDERFLOW);
    EXPECT_TRUE(same_bits(trapped, plain));
  }
}

// The chain runner's chains run under the same rules, on the caller's thread and on workers,
// which inherit the caller's traps and rounding.
TEST(FloatingPointEnvironment, ChainsOnATrappingThreadAreNeitherTrappedNorRounded) {
  ProblemData d({Family::kContinuous, 6, 2, 10, 1}, 4);
  d.y[2] = std::numeric_limits<double>::quiet_NaN();
  Problem hostile = d.problem();
  hostile.tau = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ChainJob> jobs = make_chain_jobs(d.problem(), routines_options(), 6, 2);
  std::vector<ChainJob> all = jobs;
  for (ChainJob job : make_chain_jobs(hostile, routines_options(), 6, 2)) {
    all.push_back(job);
  }
  RunnerSettings one;
  one.threads = 1;
  const std::vector<ChainDraws> plain = run_chain_jobs(all, one);
  for (int threads : {1, 4}) {
    RunnerSettings settings;
    settings.threads = threads;
    std::fenv_t before;
    std::fegetenv(&before);
    std::fesetround(FE_DOWNWARD);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    const std::vector<ChainDraws> got = run_chain_jobs(all, settings);
    const int round_after = std::fegetround();
    std::fesetenv(&before);
    EXPECT_EQ(round_after, FE_DOWNWARD);
    ASSERT_EQ(got.size(), plain.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_TRUE(same_bits(got[j], plain[j])) << "chain " << j << ", " << threads << " threads";
    }
  }
}
#endif

}  // namespace
}  // namespace qrshrink::testing
