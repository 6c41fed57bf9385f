#include "kernels/uniform_source.hpp"

#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define QRSHRINK_HAS_FORK 1
#endif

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

#if defined(QRSHRINK_HAS_FORK)
// fork() copies only the thread that calls it. Had another thread been inside a request, the
// child's copy of the lock would stay taken for good and its first request would spin forever.
// So fork waits for the lock, and parent and child each release their copy: the child's stream
// is whole, between two requests.
void hold_for_fork() { the_process_stream.lock.lock(); }
void release_after_fork() { the_process_stream.lock.unlock(); }

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(hold_for_fork, release_after_fork, release_after_fork); }
};
// Defined after the_process_stream, so the handlers never see it unconstructed (glibc removes
// them again when the library is unloaded).
const ForkHandlers fork_handlers;
#endif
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
