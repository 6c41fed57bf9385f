// The floating-point environment of a run: any sampler run, not only an exported call.
#pragma once

#include <cfenv>

#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
#include <xmmintrin.h>
// MinGW-w64's feholdexcept and fesetenv save and set only the x87 unit, not the SSE one that
// does the double arithmetic, so the SSE control and status register is kept here. The
// runtime's elementary functions compute on x87, whose precision a host thread may have set to
// 53 bits (a thread from CreateThread starts so), so a call fixes it at 64 bits for the same
// results on every thread.
#define QRSHRINK_KEEP_MXCSR 1
#endif

namespace qrshrink {

// Masks every floating-point exception (non-stop mode) and rounds to nearest for the
// lifetime of the object, then puts the caller's environment back.
class NonStopFloatingPoint {
 public:
  NonStopFloatingPoint() noexcept {
    std::feholdexcept(&saved_);
#if defined(QRSHRINK_KEEP_MXCSR)
    saved_mxcsr_ = _mm_getcsr();
    _mm_setcsr((saved_mxcsr_ | kMxcsrExceptionMasks) & ~kMxcsrExceptionFlags);
    unsigned short x87_control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(x87_control));
    x87_control |= kX87ExtendedPrecision;
    __asm__ volatile("fldcw %0" : : "m"(x87_control));
#endif
    std::fesetround(FE_TONEAREST);
  }
  ~NonStopFloatingPoint() {
    std::fesetenv(&saved_);
#if defined(QRSHRINK_KEEP_MXCSR)
    _mm_setcsr(saved_mxcsr_);
#endif
  }
  NonStopFloatingPoint(const NonStopFloatingPoint&) = delete;
  NonStopFloatingPoint& operator=(const NonStopFloatingPoint&) = delete;

 private:
  std::fenv_t saved_;
#if defined(QRSHRINK_KEEP_MXCSR)
  static constexpr unsigned kMxcsrExceptionMasks = 0x1F80;
  static constexpr unsigned kMxcsrExceptionFlags = 0x003F;
  static constexpr unsigned short kX87ExtendedPrecision = 0x0300;
  unsigned saved_mxcsr_ = 0;
#endif
};

// Masks every floating-point exception on the calling thread (done once when loaded).
void mask_floating_point_exceptions() noexcept;

}  // namespace qrshrink
