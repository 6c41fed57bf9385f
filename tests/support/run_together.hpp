// Starts `threads` copies of worker(t) for t = 0 .. threads - 1, releases them together through
// `go` (each worker waits for it), and waits for all of them.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace qrshrink::testing {

template <class Worker>
void run_together(int threads, Worker& worker, std::atomic<bool>& go) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back(worker, t);
  }
  go.store(true);
  for (auto& th : pool) {
    th.join();
  }
}

}  // namespace qrshrink::testing
