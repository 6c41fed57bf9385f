// The process-wide source under 16 threads at once. Run under ThreadSanitizer as well, where a
// data race fails the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernels/uniform_source.hpp"
#include "tests/support/run_together.hpp"

namespace qrshrink::testing {
namespace {

constexpr int kThreads = 16;

// Position of each value of the engine's own stream, by its 53-bit integer.
std::unordered_map<std::uint64_t, std::size_t> stream_positions(std::uint64_t seed,
                                                                 std::size_t count) {
  std::mt19937_64 engine(seed);
  std::unordered_map<std::uint64_t, std::size_t> pos;
  pos.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    pos.emplace(engine() >> 11, k);
  }
  return pos;
}

std::uint64_t as_integer(double u) { return static_cast<std::uint64_t>(u * 0x1.0p53); }

// 16 threads hammer the process-wide source with single and paired requests. Against the
// engine's own stream: every value handed out is one of its first N values, none twice and
// none skipped; a pair is always two neighbours in it; each thread sees its values in stream
// order. Catches a lock that lets two requests interleave or hand out the same value.
TEST(UniformStreamStress, NeverRepeatsNorSplitsAPair) {
  constexpr int kRequests = 4000;
  constexpr std::uint64_t kSeed = 77;
  struct Taken {
    std::uint64_t first, second;
    bool pair;
  };
  std::vector<std::vector<Taken>> taken(kThreads);
  reseed_process_stream(kSeed);
  std::atomic<bool> go{false};
  auto worker = [&](int t) {
    ProcessSource src;
    std::vector<Taken>& mine = taken[static_cast<std::size_t>(t)];
    mine.reserve(kRequests);
    while (!go.load()) {
      std::this_thread::yield();
    }
    for (int r = 0; r < kRequests; ++r) {
      if ((r * (t + 1)) % 3 == 0) {
        const UniformPair u = src.draw_uniform_pair();
        mine.push_back({as_integer(u.first), as_integer(u.second), true});
      } else {
        mine.push_back({as_integer(src.draw_uniform()), 0, false});
      }
    }
  };
  run_together(kThreads, worker, go);

  std::size_t total = 0;
  for (const auto& mine : taken) {
    for (const Taken& v : mine) {
      total += v.pair ? 2 : 1;
    }
  }
  const auto pos = stream_positions(kSeed, total);
  ASSERT_EQ(pos.size(), total) << "the reference stream itself repeats a value";
  std::vector<int> seen(total, 0);
  int unknown = 0, split_pairs = 0, out_of_order = 0;
  auto mark = [&](std::uint64_t value) -> std::size_t {
    const auto it = pos.find(value);
    if (it == pos.end()) {
      ++unknown;
      return total;
    }
    seen[it->second]++;
    return it->second;
  };
  for (const auto& mine : taken) {
    std::size_t last = 0;
    bool first_request = true;
    for (const Taken& v : mine) {
      const std::size_t a = mark(v.first);
      std::size_t end = a;
      if (v.pair) {
        end = mark(v.second);
        if (a == total || end != a + 1) {
          ++split_pairs;
        }
      }
      if (a != total && !first_request && a <= last) {
        ++out_of_order;
      }
      last = end;
      first_request = false;
    }
  }
  int twice = 0, skipped = 0;
  for (int s : seen) {
    twice += s > 1 ? 1 : 0;
    skipped += s == 0 ? 1 : 0;
  }
  EXPECT_EQ(unknown, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(split_pairs, 0);
  EXPECT_EQ(out_of_order, 0);
}

}  // namespace
}  // namespace qrshrink::testing
