// Load-time initialisation. The uniform stream's initial state is set by its own static
// constructor; this masks floating-point exceptions on the loading thread.
#include "kernels/floating_point.hpp"

#if defined(_WIN32)
#include <float.h>
#include <windows.h>
#endif

namespace qrshrink {

void mask_floating_point_exceptions() noexcept {
#if defined(_WIN32)
  unsigned int current = 0;
  _controlfp_s(&current, _MCW_EM, _MCW_EM);
#else
  std::fenv_t env;
  std::feholdexcept(&env);  // clears the flags and sets non-stop mode, which is kept
#endif
}

}  // namespace qrshrink

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    qrshrink::mask_floating_point_exceptions();
  }
  return TRUE;
}
#else
__attribute__((constructor)) static void qrshrink_on_load() {
  qrshrink::mask_floating_point_exceptions();
}
#endif
