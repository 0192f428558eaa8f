/*
 * Hands queued jobs to worker threads that loop in work(), with the queue, the thread list, the
 * idle count and the stop flag guarded by one mutex.
 */
#include "service/connection_threads.h"

namespace threadmere {

void ConnectionThreads::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A notified thread counts as idle until it wakes, so the count is compared with the queue's
  // length: one idle thread and two queued jobs start another.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
}

void ConnectionThreads::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  // Notified and joined outside the lock, which the workers need in order to finish.
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void ConnectionThreads::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace threadmere
