// The uniform sources reproduce std::mt19937_64 exactly: every value is the engine's next
// output shifted right by 11 and scaled by 2^-53, single and paired requests alike, in order.
// (Concurrent requests on the process-wide source: test_uniform_source_threads.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "kernels/uniform_source.hpp"

namespace qrshrink::testing {
namespace {

double expected_uniform(std::mt19937_64& engine) {
  return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

// Mixed single and paired requests against the engine's own sequence; the first of a pair is
// the earlier value.
template <class Source>
void expect_follows_engine(Source& src, std::mt19937_64 engine) {
  for (int k = 0; k < 3000; ++k) {
    if (k % 3 == 1) {
      const double first = expected_uniform(engine);
      const double second = expected_uniform(engine);
      const UniformPair got = src.draw_uniform_pair();
      ASSERT_EQ(got.first, first) << "request " << k;
      ASSERT_EQ(got.second, second) << "request " << k;
    } else {
      ASSERT_EQ(src.draw_uniform(), expected_uniform(engine)) << "request " << k;
    }
  }
}

// The process-wide stream is shared by the whole test program, so it is put back into the
// load-time state (seed 5489, the engine's default) explicitly.
TEST(UniformSource, ProcessStreamFollowsTheEngine) {
  reseed_process_stream(5489);
  ProcessSource src;
  expect_follows_engine(src, std::mt19937_64{});
  for (std::uint64_t seed : {0ull, 42ull, 4294967295ull, 0xFFFFFFFFFFFFFFFFull}) {
    SCOPED_TRACE(seed);
    reseed_process_stream(seed);
    expect_follows_engine(src, std::mt19937_64(seed));
  }
}

TEST(UniformSource, ChainSourceFollowsItsOwnEngine) {
  ChainSource by_default;
  expect_follows_engine(by_default, std::mt19937_64{});
  ChainSource seeded(0x123456789ABCDEF0ull);
  expect_follows_engine(seeded, std::mt19937_64(0x123456789ABCDEF0ull));
}

// The top 53 bits only: 0 maps to 0 and all ones to the largest double below 1, never 1.
TEST(UniformSource, ValuesAreMultiplesOfTwoToTheMinus53BelowOne) {
  EXPECT_EQ(uniform_from_bits(0), 0.0);
  EXPECT_EQ(uniform_from_bits(0x7FFull), 0.0);
  EXPECT_EQ(uniform_from_bits(0x800ull), 0x1.0p-53);
  EXPECT_EQ(uniform_from_bits(0xFFFFFFFFFFFFFFFFull), 1.0 - 0x1.0p-53);
  EXPECT_EQ(uniform_from_bits(0x8000000000000000ull), 0.5);
}

}  // namespace
}  // namespace qrshrink::testing
