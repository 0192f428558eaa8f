// A MessageScan walks the canonical messages of one AnalysisScope in scan
// order (newest first: date descending, then ROWID descending, undated last),
// one at a time. It opens nothing until the first next(). It borrows the
// extractor's connection while it runs and gives it back (closing it) when it
// runs out, when it fails, or when it is released or dropped; a temporary
// copy it read from stays for the extractor's next connect or close.
// Use it from one thread at a time, and run no other store operation on the
// same extractor until it has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/analysis_scope.h"
#include "store/canonical_message.h"
#include "store/sqlite_handle.h"

namespace threadmere {

class iMessageExtractor;

using SqlParameter = std::variant<int64_t, double>;

struct CandidateQuery {
  std::string sql;
  std::vector<SqlParameter> parameters;
};

// The SQL of the scan: every condition SQL can decide, newest first. Runs the
// schema probe on db.
CandidateQuery build_candidate_query(sqlite3* db, const AnalysisScope& scope, const std::optional<ResumePosition>& cursor,
                                     bool include_conversation, const std::optional<int64_t>& handle_id);

// Result columns of the candidate query, resolved once per statement.
struct CandidateColumns {
  explicit CandidateColumns(const Statement& statement);
  int message_id, text, attributed_body, raw_date, is_from_me, handle_id, has_attachments, associated_message_type,
      item_type, service, cache_roomnames, conversation_id;
};

CanonicalMessage normalize_canonical_message(const Statement& row, const CandidateColumns& columns);
// The same into message, whose strings keep their buffers from row to row.
void normalize_canonical_message(const Statement& row, const CandidateColumns& columns, LocalTimeCache& local_times,
                                 CanonicalMessage& message);

// Content scope and search, the tests SQL cannot decide. folded_search is the
// case folding of the scope's search, or empty for none.
bool canonical_message_matches(const CanonicalMessage& message, const AnalysisScope& scope,
                               std::string_view folded_search);

// The plain text of an archived attributed body; empty for anything else.
std::string extract_text_from_attributed(const SqlValue& attributed_body);

class MessageScan {
 public:
  MessageScan(iMessageExtractor& extractor, AnalysisScope scope, std::optional<ResumePosition> cursor,
              bool include_conversation, std::optional<int64_t> handle_id);
  MessageScan(MessageScan&& other) noexcept;
  MessageScan& operator=(MessageScan&&) = delete;
  MessageScan(const MessageScan&) = delete;
  MessageScan& operator=(const MessageScan&) = delete;
  ~MessageScan() { release(); }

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
  std::string folded_search_;
  sqlite3* db_ = nullptr;  // borrowed from the extractor while running
  std::unique_ptr<Statement> statement_;
  std::unique_ptr<CandidateColumns> columns_;
  LocalTimeCache local_times_;
  bool ended_ = false;
};

}  // namespace threadmere
