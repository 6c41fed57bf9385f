// qrshrink.dll as a Windows host sees it: loaded with LoadLibrary, called through
// GetProcAddress. This program does not link the DLL, so every load below is a fresh one and
// runs the attach hook. The DLL is found beside the program or on PATH (WINEPATH under Wine).
#include <float.h>
#include <windows.h>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "export/qrshrink.h"

namespace {

// Invalid, zero-divide, overflow, underflow, inexact. Not the denormal-operand mask: the
// 64-bit CRT's _controlfp cannot change it.
constexpr unsigned kMxcsrExceptionMasks = 0x1E80;
constexpr unsigned kX87ExceptionMasks = 0x3D;

unsigned x87_control_word() {
  std::uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// Traps on every floating-point exception, inexact included, as a hostile host might set.
void unmask_all_exceptions() {
  _clearfp();
  _controlfp(0, _MCW_EM);
}

void mask_all_exceptions() {
  _clearfp();
  _controlfp(_MCW_EM, _MCW_EM);
}

class Dll {
 public:
  Dll() : module_(LoadLibraryA("qrshrink.dll")) {}
  ~Dll() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Dll(const Dll&) = delete;
  Dll& operator=(const Dll&) = delete;

  bool loaded() const { return module_ != nullptr; }
  template <class Fn>
  Fn* entry(const char* name) const {
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

// A small continuous-response fit; the values are exact binary fractions.
struct Fit {
  int n = 24, p = 3, nsim = 40, thin = 1;
  double tau = 0.25, mh_sd = 0.5, hyper_a = 1.0, hyper_b = 1.0;
  std::vector<double> x, y;
  std::vector<double> beta, s, s_shape, s_rate;
  double accept = 0.0;

  Fit() : x(n * p), y(n), beta(nsim * p), s(nsim * p), s_shape(nsim), s_rate(nsim) {
    for (int i = 0; i < n; ++i) {
      x[i] = 1.0;
      x[n + i] = ((i * 7) % 11 - 5) / 4.0;
      x[2 * n + i] = ((i * 5) % 13 - 6) / 8.0;
      y[i] = 1.0 + 0.5 * x[n + i] + ((i * 3) % 7 - 3) / 8.0;
    }
  }

  void run(decltype(&vantrel_) vantrel) {
    vantrel(&n, &p, &nsim, &thin, y.data(), &tau, &mh_sd, x.data(), &hyper_a, &hyper_b,
            beta.data(), s.data(), s_shape.data(), s_rate.data(), &accept);
  }
};

class DllLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // A module still loaded would make LoadLibrary skip the attach hook under test.
    ASSERT_EQ(GetModuleHandleA("qrshrink.dll"), nullptr);
  }
  void TearDown() override { mask_all_exceptions(); }
};

// Catches an attach hook that is missing, not run, or masks only one of the two units.
TEST_F(DllLoad, AttachMasksEveryFloatingPointException) {
  unmask_all_exceptions();
  ASSERT_EQ(_mm_getcsr() & kMxcsrExceptionMasks, 0u);
  const Dll dll;
  const unsigned mxcsr = _mm_getcsr();
  const unsigned x87 = x87_control_word();
  mask_all_exceptions();
  ASSERT_TRUE(dll.loaded());
  EXPECT_EQ(mxcsr & kMxcsrExceptionMasks, kMxcsrExceptionMasks);
#if defined(__i386__)
  // 32-bit: the msvcrt control word covers both units, and the elementary functions use x87.
  EXPECT_EQ(x87 & kX87ExceptionMasks, kX87ExceptionMasks);
#else
  (void)x87;
#endif
}

// Catches a call that inherits the caller's trapping environment (the first inexact result
// would raise) or that leaves its own non-stop environment behind.
TEST_F(DllLoad, CallRunsNonStopAndGivesTheCallersEnvironmentBack) {
  const Dll dll;
  ASSERT_TRUE(dll.loaded());
  auto* vantrel = dll.entry<decltype(vantrel_)>("vantrel_");
  ASSERT_NE(vantrel, nullptr);
  Fit fit;
  unmask_all_exceptions();
  fit.run(vantrel);
  const unsigned mxcsr = _mm_getcsr();
  const unsigned x87 = x87_control_word();
  mask_all_exceptions();
  EXPECT_EQ(mxcsr & kMxcsrExceptionMasks, 0u);
#if defined(__i386__)
  EXPECT_EQ(x87 & kX87ExceptionMasks, 0u);
#else
  (void)x87;
#endif
  EXPECT_TRUE(std::isfinite(fit.accept));
  for (double b : fit.beta) ASSERT_TRUE(std::isfinite(b));
}

// Catches a stream whose state survives an unload, or that is not advanced by a call.
TEST_F(DllLoad, FreshLoadRestartsTheUniformStream) {
  std::vector<double> first_load[2];
  std::vector<double> second_load[2];
  for (std::vector<double>* calls : {first_load, second_load}) {
    const Dll dll;
    ASSERT_TRUE(dll.loaded());
    auto* vantrel = dll.entry<decltype(vantrel_)>("vantrel_");
    ASSERT_NE(vantrel, nullptr);
    for (int k = 0; k < 2; ++k) {
      Fit fit;
      fit.run(vantrel);
      calls[k] = fit.beta;
    }
  }
  EXPECT_NE(first_load[0], first_load[1]);
  EXPECT_EQ(first_load[0], second_load[0]);
  EXPECT_EQ(first_load[1], second_load[1]);
}

DWORD WINAPI run_fit_on_host_thread(LPVOID arg) {
  auto* job = static_cast<std::pair<decltype(&vantrel_), Fit*>*>(arg);
  job->second->run(job->first);
  return 0;
}

// A host thread from CreateThread gives no stack alignment beyond the ABI minimum; catches
// code that assumes more, and a stream that is per thread instead of per process.
TEST_F(DllLoad, CallOnAHostThreadMatchesTheLoadingThread) {
  const Dll dll;
  ASSERT_TRUE(dll.loaded());
  auto* vantrel = dll.entry<decltype(vantrel_)>("vantrel_");
  auto* seed = dll.entry<decltype(qrshrink_seed_)>("qrshrink_seed_");
  ASSERT_NE(vantrel, nullptr);
  ASSERT_NE(seed, nullptr);
  const int seed_value = 20261222;
  Fit here, there;
  seed(&seed_value);
  here.run(vantrel);
  seed(&seed_value);
  std::pair<decltype(&vantrel_), Fit*> job{vantrel, &there};
  HANDLE thread = CreateThread(nullptr, 0, run_fit_on_host_thread, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(here.beta, there.beta);
  EXPECT_EQ(here.s_shape, there.s_shape);
  EXPECT_EQ(here.accept, there.accept);
}

}  // namespace
