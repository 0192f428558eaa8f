// The transport's threads: each accepted connection runs on a thread of its
// own for as long as it stays open, so a browser's idle keep-alive
// connections never keep a new one waiting. Threads are started only when
// every existing one is busy, up to a ceiling, and then stay for the next
// connections; past the ceiling a connection waits for a free thread.
// cpp-httplib owns it: enqueue() from its accept loop, shutdown() once at the end.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace threadmere {

// Far more than the six connections a browser keeps per host, and few
// enough that the threads' stacks stay small beside the heap.
inline constexpr size_t MAX_CONNECTION_THREADS = 32;

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads = MAX_CONNECTION_THREADS) : max_threads_(max_threads) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> job) override;
  // Runs what is queued, then joins every thread.
  void shutdown() override;

 private:
  void work();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace threadmere
