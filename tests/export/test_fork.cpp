// fork() while other threads are inside the library: the child has only the forking thread,
// and must still be able to call the library (an R session's parallel::mclapply forks like
// this while chains run on threads).
#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "export/qrshrink.h"
#include "tests/export/small_fit.hpp"
#include "tests/export/test_stress_support.hpp"

namespace qrshrink::testing {
namespace {

enum ChildExit { kChildSame = 0, kChildDifferent = 1 };

// Waits for `pid` at most `seconds`; a child still running then is killed. Returns its exit
// code, or -1 if it was killed or ended by a signal.
int wait_bounded(pid_t pid, double seconds) {
  const timespec pause{0, 2000000};  // 2 ms
  for (double waited = 0.0; waited < seconds; waited += 0.002) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0) {
      return -1;
    }
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
}

// 16 threads call vantrel_ and qrbal_ without pause while the main thread forks 32 times. Each
// child reseeds the stream, makes one call and compares it bit for bit with the same call made
// before the threads started, then exits. Would catch a child stuck on a lock some other
// thread held at the fork (without the fork handlers 30 of 32 children hung), and a child whose
// stream was copied halfway through an update. A stuck child is killed after 10 s, and three
// of them end the test, so a regression fails instead of hanging the run.
TEST(ForkSafety, ChildrenForkedDuringCallsOnThreadsCanCallTheLibrary) {
  constexpr int kThreads = 16;
  constexpr int kForks = 32;
  constexpr int kMostStuck = 3;
  const SmallFit fit;
  const int seed = 99;
  qrshrink_seed_(&seed);
  const SmallFit::Draws expected = fit.exported();
  // The child writes into storage allocated here, so that it allocates as little as it can.
  SmallFit::Draws in_child = fit.blank();

  const Shape shapes[] = {{Family::kContinuous, 30, 3, 20, 1}, {Family::kBinary, 30, 3, 20, 1}};
  std::vector<ProblemData> problems;
  for (int k = 0; k < 2; ++k) {
    problems.emplace_back(shapes[k], static_cast<std::uint32_t>(k));
  }
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t]() {
      CallOutputs out = outputs_for(problems[t % 2].shape, 0.0);
      while (!stop.load(std::memory_order_relaxed)) {
        call_routine_into(problems[t % 2], out);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  while (calls.load() < kThreads) {
    std::this_thread::yield();
  }

  int forked = 0, same = 0, different = 0, stuck = 0, failed_forks = 0;
  for (int f = 0; f < kForks && stuck < kMostStuck; ++f) {
    const pid_t pid = fork();
    if (pid == 0) {
      qrshrink_seed_(&seed);
      fit.exported_into(in_child);
      _exit(in_child == expected ? kChildSame : kChildDifferent);
    }
    if (pid < 0) {
      ++failed_forks;
      continue;
    }
    ++forked;
    switch (wait_bounded(pid, 10.0)) {
      case kChildSame:
        ++same;
        break;
      case kChildDifferent:
        ++different;
        break;
      default:
        ++stuck;
    }
  }
  stop.store(true);
  for (auto& th : pool) {
    th.join();
  }
  EXPECT_EQ(failed_forks, 0);
  EXPECT_EQ(stuck, 0) << "children killed after 10 s, of " << forked;
  EXPECT_EQ(different, 0) << "children whose call differs from the parent's, of " << forked;
  EXPECT_EQ(same, kForks);
}

}  // namespace
}  // namespace qrshrink::testing
#endif
