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

// The stream of std::mt19937_64, value for value and seed for seed. The twist is written
// without a branch: the standard library's form branches on a random bit of every word, which
// costs a misprediction every other step where it is not compiled into a select.
class Mt19937_64 {
 public:
  using result_type = std::uint64_t;
  static constexpr std::uint64_t default_seed = 5489u;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }

  Mt19937_64() { seed(default_seed); }
  explicit Mt19937_64(std::uint64_t value) { seed(value); }

  void seed(std::uint64_t value) {
    state_[0] = value;
    for (int i = 1; i < kWords; ++i) {
      state_[i] = 6364136223846793005ull * (state_[i - 1] ^ (state_[i - 1] >> 62)) +
                  static_cast<std::uint64_t>(i);
    }
    next_ = kWords;
  }

  result_type operator()() {
    if (next_ >= kWords) {
      twist();
    }
    std::uint64_t x = state_[next_++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    return x ^ (x >> 43);
  }

  void discard(unsigned long long count) {
    for (; count > 0; --count) {
      (*this)();
    }
  }

  friend bool operator==(const Mt19937_64& a, const Mt19937_64& b) {
    for (int i = 0; i < kWords; ++i) {
      if (a.state_[i] != b.state_[i]) {
        return false;
      }
    }
    return a.next_ == b.next_;
  }
  friend bool operator!=(const Mt19937_64& a, const Mt19937_64& b) { return !(a == b); }

 private:
  static constexpr int kWords = 312;
  static constexpr int kShift = 156;
  static constexpr std::uint64_t kMatrix = 0xB5026F5AA96619E9ull;
  static constexpr std::uint64_t kUpper = 0xFFFFFFFF80000000ull;
  static constexpr std::uint64_t kLower = 0x7FFFFFFFull;

  static std::uint64_t mix(std::uint64_t upper_word, std::uint64_t lower_word,
                           std::uint64_t far_word) {
    const std::uint64_t y = (upper_word & kUpper) | (lower_word & kLower);
    return far_word ^ (y >> 1) ^ ((0 - (y & 1)) & kMatrix);
  }

  void twist() {
    int k = 0;
    for (; k < kWords - kShift; ++k) {
      state_[k] = mix(state_[k], state_[k + 1], state_[k + kShift]);
    }
    for (; k < kWords - 1; ++k) {
      state_[k] = mix(state_[k], state_[k + 1], state_[k + kShift - kWords]);
    }
    state_[kWords - 1] = mix(state_[kWords - 1], state_[0], state_[kShift - 1]);
    next_ = 0;
  }

  std::uint64_t state_[kWords];
  int next_;
};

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
  Mt19937_64& engine() { return engine_; }

 private:
  Mt19937_64 engine_;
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
  Mt19937_64 engine;  // default state (seed 5489) at every load of the library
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
