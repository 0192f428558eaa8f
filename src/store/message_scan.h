// A MessageScan walks the canonical messages of one AnalysisScope in scan
// order (newest first: date descending, then ROWID descending, undated last),
// one at a time. It opens nothing until the first next(). It borrows the
// extractor's connection while it runs and gives it back (closing it) when it
// runs out, when it fails, or when it is released or dropped; a temporary
// copy it read from stays for the extractor's next connect or close.
// Use it from one thread at a time, and run no other store operation on the
// same extractor until it has ended, unless it runs on_own_connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"
#include "store/cocoa_time.h"
#include "store/scope_matcher.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class iMessageExtractor;
struct CandidateColumns;  // the result columns of the scan's statement

class MessageScan {
 public:
  // cursor: resume after that message. include_conversation and handle_id as
  // for build_candidate_query (candidate_query.h).
  MessageScan(iMessageExtractor& extractor, AnalysisScope scope, std::optional<ResumePosition> cursor,
              bool include_conversation, std::optional<int64_t> handle_id);
  // The messages with these ids, in this order, each read by its ROWID and
  // kept when it is still a candidate and matches the scope: the scan of a
  // scope whose order is already known (see ScanOrder), at the cost of the
  // messages read. The ids must outlive the scan.
  static MessageScan of_messages(iMessageExtractor& extractor, AnalysisScope scope,
                                 std::span<const int64_t> message_ids);
  // The scan of a scope on a connection of its own, opened beside the
  // extractor's at the first next(): other store operations on the same
  // extractor may run between two of its messages (its own connect() ends
  // nothing of this scan), though never at the same time as next().
  static MessageScan on_own_connection(iMessageExtractor& extractor, AnalysisScope scope);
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
  void start();

  iMessageExtractor* extractor_;
  AnalysisScope scope_;
  std::optional<ResumePosition> cursor_;
  bool include_conversation_;
  std::optional<int64_t> handle_id_;
  ScopeMatcher matcher_;
  std::optional<std::span<const int64_t>> message_ids_;  // set for of_messages
  size_t next_id_ = 0;
  bool own_connection_ = false;
  Connection own_;         // this scan's connection, when it has one
  sqlite3* db_ = nullptr;  // borrowed from the extractor while running, or own_
  std::unique_ptr<Statement> statement_;
  std::unique_ptr<CandidateColumns> columns_;
  LocalTimeCache local_times_;
  bool ended_ = false;
};

}  // namespace threadmere
