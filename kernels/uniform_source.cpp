#include "kernels/uniform_source.hpp"

#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace qrshrink {
namespace detail {

void SpinLock::pause() noexcept {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

void SpinLock::yield() noexcept { std::this_thread::yield(); }

namespace {
// Constructed when the library is loaded; a fresh load starts from the same state.
ProcessStream the_process_stream;
}  // namespace

ProcessStream& process_stream() noexcept { return the_process_stream; }

}  // namespace detail

void reseed_process_stream(std::uint64_t seed) noexcept {
  detail::ProcessStream& s = detail::process_stream();
  s.lock.lock();
  s.engine.seed(seed);
  s.lock.unlock();
}

}  // namespace qrshrink
