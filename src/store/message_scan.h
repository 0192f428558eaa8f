// A MessageScan walks the canonical messages of one AnalysisScope in scan
// order (newest first: date descending, then ROWID descending, undated last),
// one at a time. It opens nothing until the first next(); then it takes a
// Reader of its own from the archive, which it gives back (closing it, and
// removing any temporary copy it read) when it runs out, when it fails, or
// when it is released or dropped. The archive must outlive it. A scan of
// given messages may instead borrow a Reader its caller holds, which must
// outlive the scan and is left open. Use it from one thread at a time; other
// scans and store operations may run beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"
#include "store/cocoa_time.h"
#include "store/reader.h"
#include "store/scope_matcher.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class Archive;
struct CandidateColumns;  // the result columns of the scan's statement

class MessageScan {
 public:
  // cursor: resume after that message. include_conversation and handle_id as
  // for build_candidate_query (candidate_query.h).
  MessageScan(const Archive& archive, AnalysisScope scope, std::optional<ResumePosition> cursor,
              bool include_conversation, std::optional<int64_t> handle_id);
  // The messages with these ids, in this order, each read by its ROWID and
  // kept when it is still a candidate and matches the scope: the scan of a
  // scope whose order is already known (see ScanOrder), at the cost of the
  // messages read. The ids must outlive the scan.
  static MessageScan of_messages(const Archive& archive, AnalysisScope scope, std::span<const int64_t> message_ids);
  // The same on a reader the caller holds, so that what it reads next about
  // these messages finds their pages already read.
  static MessageScan of_messages(const Reader& reader, AnalysisScope scope, std::span<const int64_t> message_ids);
  MessageScan(MessageScan&& other) noexcept;
  MessageScan& operator=(MessageScan&&) = delete;
  MessageScan(const MessageScan&) = delete;
  MessageScan& operator=(const MessageScan&) = delete;
  ~MessageScan();

  // The next message of the scope, or nullopt once the scan has ended.
  // Throws what opening or reading throws, after releasing the connection.
  std::optional<CanonicalMessage> next();
  // The same into message, reusing its buffers: a consumer that keeps few
  // of the messages it reads allocates nothing per message. False once ended;
  // message is then unspecified.
  bool next(CanonicalMessage& message);
  // Safe to call twice; a scan released before its first next() opened nothing.
  void release() noexcept;

 private:
  MessageScan(const Archive* archive, AnalysisScope scope, std::optional<ResumePosition> cursor,
              bool include_conversation, std::optional<int64_t> handle_id);
  void start();

  const Archive* archive_;
  AnalysisScope scope_;
  std::optional<ResumePosition> cursor_;
  bool include_conversation_;
  std::optional<int64_t> handle_id_;
  ScopeMatcher matcher_;
  std::optional<std::span<const int64_t>> message_ids_;  // set for of_messages
  size_t next_id_ = 0;
  std::optional<Reader> reader_;  // from the first next() until the scan ends
  const Reader* borrowed_ = nullptr;  // read instead of reader_, never closed here
  std::unique_ptr<Statement> statement_;  // finalized before the reader goes
  std::unique_ptr<CandidateColumns> columns_;
  LocalTimeCache local_times_;
  bool ended_ = false;
};

}  // namespace threadmere
