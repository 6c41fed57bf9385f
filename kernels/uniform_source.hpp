// Uniform sources: every random quantity of a run derives from one of these.
//
// A source is any type with `double draw_uniform()` and `UniformPair draw_uniform_pair()`.
// Values are k * 2^-53 for an integer k in [0, 2^53): 0 can occur, 1 cannot.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>

namespace qrshrink {

struct UniformPair {
  double first;
  double second;
};

// The top 53 bits of one engine step, scaled into [0, 1).
inline double uniform_from_bits(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// One engine per chain, no lock: for a caller that owns the thread it runs on.
class ChainSource {
 public:
  ChainSource() = default;
  explicit ChainSource(std::uint64_t seed) : engine_(seed) {}

  double draw_uniform() { return uniform_from_bits(engine_()); }
  UniformPair draw_uniform_pair() {
    const double first = uniform_from_bits(engine_());
    const double second = uniform_from_bits(engine_());
    return {first, second};
  }
  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

namespace detail {

// Test-and-set spin lock: an uncontended request costs one atomic exchange and one store.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      for (unsigned spins = 0; flag_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
          pause();
        } else {
          yield();  // the holder may have been descheduled
        }
      }
    }
  }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }

 private:
  static void pause() noexcept;
  static void yield() noexcept;
  std::atomic<bool> flag_{false};
};

struct ProcessStream {
  SpinLock lock;
  std::mt19937_64 engine;  // default state (seed 5489) at every load of the library
};

ProcessStream& process_stream() noexcept;

}  // namespace detail

// The process-wide stream shared by every exported routine. Each request holds the lock for
// exactly that request, so a pair is never split by another thread.
class ProcessSource {
 public:
  double draw_uniform() {
    detail::ProcessStream& s = stream_;
    s.lock.lock();
    const std::uint64_t bits = s.engine();
    s.lock.unlock();
    return uniform_from_bits(bits);
  }
  UniformPair draw_uniform_pair() {
    detail::ProcessStream& s = stream_;
    s.lock.lock();
    const std::uint64_t a = s.engine();
    const std::uint64_t b = s.engine();
    s.lock.unlock();
    return {uniform_from_bits(a), uniform_from_bits(b)};
  }

 private:
  detail::ProcessStream& stream_ = detail::process_stream();
};

// Restarts the process-wide stream from std::mt19937_64 seeded with the given value.
void reseed_process_stream(std::uint64_t seed) noexcept;

// Seed of chain `chain` (counted from 1) of a run seeded with `seed`. Chain 1 uses the seed
// itself, so it reproduces a call of the process-wide routines after reseeding with `seed`;
// the others use values no 32-bit seed can produce.
inline std::uint64_t chain_seed(std::uint32_t seed, std::uint32_t chain) {
  return (static_cast<std::uint64_t>(chain - 1) << 32) | seed;
}

}  // namespace qrshrink
