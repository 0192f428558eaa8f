// A RowWriterThread writes the rows of a long legacy list on a thread of its
// own while the caller goes on reading the next ones: the scan and the
// writing of the text run on two cores instead of taking turns on one. The
// chunks are written in the order they were handed on, by one thread, so the
// writer needs no locking of its own; at most a few chunks wait at a time.
// Owned by the request that reads; what the writer builds may be read once
// finish() has returned.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "legacy/legacy_analytics.h"

namespace threadmere {

class RowWriterThread {
 public:
  explicit RowWriterThread(LegacyRowVisitor write);
  // Stops the thread without writing what still waits (the request failed).
  ~RowWriterThread();
  RowWriterThread(const RowWriterThread&) = delete;
  RowWriterThread& operator=(const RowWriterThread&) = delete;

  // Takes the rows (moving from them) for the writer, waiting while the queue
  // is full. Throws what an earlier write threw.
  void hand_on(std::span<LegacyMessageRow> rows);
  // A visitor for the reader that hands its chunks on.
  LegacyRowVisitor visitor() {
    return [this](std::span<LegacyMessageRow> rows) { hand_on(rows); };
  }
  // Waits until every chunk handed on is written. Throws what a write threw.
  void finish();

 private:
  void run();
  void stop() noexcept;

  LegacyRowVisitor write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<LegacyMessageRow>> queue_;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace threadmere
