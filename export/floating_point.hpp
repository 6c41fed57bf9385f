// The floating-point environment of one exported call.
#pragma once

#include <cfenv>

namespace qrshrink {

// Masks every floating-point exception (non-stop mode) and rounds to nearest for the
// lifetime of the object, then puts the caller's environment back.
class NonStopFloatingPoint {
 public:
  NonStopFloatingPoint() noexcept {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~NonStopFloatingPoint() { std::fesetenv(&saved_); }
  NonStopFloatingPoint(const NonStopFloatingPoint&) = delete;
  NonStopFloatingPoint& operator=(const NonStopFloatingPoint&) = delete;

 private:
  std::fenv_t saved_;
};

// Masks every floating-point exception on the calling thread (done once when loaded).
void mask_floating_point_exceptions() noexcept;

}  // namespace qrshrink
