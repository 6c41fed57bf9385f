// qrshrink_seed_ restarts the process-wide stream as std::mt19937_64 seeded with the seed's
// 32-bit pattern: a seeded call of the exported routine draws exactly what the same sampler
// draws from its own engine seeded that way.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstdint>

#include "export/qrshrink.h"
#include "kernels/uniform_source.hpp"
#include "tests/export/small_fit.hpp"

namespace qrshrink::testing {
namespace {

// Negative seeds are taken as their 32-bit pattern (-1 is 4294967295, not 2^64 - 1 by sign
// extension); a second call continues the seeded stream rather than restarting it.
TEST(SeedStream, SeededCallsFollowTheEngineSeededWithTheUnsignedPattern) {
  const SmallFit fit;
  const int seeds[] = {0, 1, 5489, 20240611, INT_MAX, -1, -7, INT_MIN};
  for (int seed : seeds) {
    SCOPED_TRACE(seed);
    ChainSource engine(static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)));
    const SmallFit::Draws first = fit.from(engine);
    const SmallFit::Draws second = fit.from(engine);
    qrshrink_seed_(&seed);
    EXPECT_TRUE(fit.exported() == first);
    EXPECT_TRUE(fit.exported() == second);
  }
}

#if defined(__GLIBC__)
// Seeding does no floating point and so hands back the caller's environment untouched:
// traps, rounding and raised flags.
TEST(SeedStream, LeavesTheFloatingPointEnvironmentAlone) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_INEXACT);
  std::fesetround(FE_TOWARDZERO);
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  const int seed = 12;
  qrshrink_seed_(&seed);
  const int traps = fegetexcept();
  const int rounding = std::fegetround();
  const int flags = std::fetestexcept(FE_ALL_EXCEPT);
  std::fesetenv(&saved);
  EXPECT_EQ(traps, FE_DIVBYZERO | FE_INVALID);
  EXPECT_EQ(rounding, FE_TOWARDZERO);
  EXPECT_EQ(flags, FE_INEXACT);
}
#endif

}  // namespace
}  // namespace qrshrink::testing
