/*
 * Passes chunks from a reading thread to a writing one through a bounded queue; one mutex guards
 * the queue, the closing flag and the stored failure. Both sides wait on the same condition
 * variable for different conditions, so a change notifies all waiters. Finishing lets the queue
 * drain before the join, while stopping empties it first.
 */
#include "service/row_writer_thread.h"

#include <iterator>
#include <utility>

namespace threadmere {
namespace {

// Enough to keep the writer busy while the reader fills the next chunk.
constexpr size_t QUEUED_CHUNKS = 4;

}  // namespace

RowWriterThread::RowWriterThread(LegacyRowVisitor write) : write_(std::move(write)), thread_([this] { run(); }) {}

RowWriterThread::~RowWriterThread() { stop(); }

void RowWriterThread::hand_on(std::span<LegacyMessageRow> rows) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < QUEUED_CHUNKS || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  queue_.emplace_back(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  changed_.notify_all();
}

void RowWriterThread::finish() {
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // The join has ended the only thread that sets failure_, so it is read here without the mutex.
  if (failure_) std::rethrow_exception(failure_);
}

void RowWriterThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and everything written
    std::vector<LegacyMessageRow> chunk = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    // Writing happens unlocked so that the reader can queue more meanwhile: four chunks waiting
    // plus this one make five held at most.
    lock.unlock();
    try {
      write_(chunk);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      queue_.clear();
      changed_.notify_all();
      return;
    }
    lock.lock();
  }
}

void RowWriterThread::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace threadmere
