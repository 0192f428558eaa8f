/*
 * Walks one prepared statement lazily and hands out the rows that pass the scope's matcher. The
 * first next() calls start(), which picks the query and prepares it. From then on the scan either
 * steps through one result set or, when ids were given, runs the same statement again for each id.
 * Both paths normalize the row into the caller's message before matching it, and both end in
 * release(), as do failures and the destructor.
 */
#include "store/message_scan.h"

#include <utility>

#include "store/candidate_query.h"
#include "store/candidate_row.h"
#include "store/archive.h"

namespace threadmere {

MessageScan::MessageScan(const Archive& archive, AnalysisScope scope, std::optional<ResumePosition> cursor,
                         bool include_conversation, std::optional<int64_t> handle_id)
    : MessageScan(&archive, std::move(scope), cursor, include_conversation, handle_id) {}

// matcher_ takes scope_ and not the parameter, which has been moved from by then; this needs
// scope_ to be declared before matcher_.
MessageScan::MessageScan(const Archive* archive, AnalysisScope scope, std::optional<ResumePosition> cursor,
                         bool include_conversation, std::optional<int64_t> handle_id)
    : archive_(archive),
      scope_(std::move(scope)),
      cursor_(cursor),
      include_conversation_(include_conversation),
      handle_id_(handle_id),
      matcher_(scope_) {}

MessageScan MessageScan::of_messages(const Archive& archive, AnalysisScope scope,
                                     std::span<const int64_t> message_ids) {
  MessageScan scan(archive, std::move(scope), std::nullopt, false, std::nullopt);
  scan.message_ids_ = message_ids;
  return scan;
}

MessageScan MessageScan::of_messages(const Reader& reader, AnalysisScope scope, std::span<const int64_t> message_ids) {
  MessageScan scan(nullptr, std::move(scope), std::nullopt, false, std::nullopt);
  scan.message_ids_ = message_ids;
  scan.borrowed_ = &reader;
  return scan;
}

// The source is left marked as ended, so its next() returns false and its release() has nothing to
// do.
MessageScan::MessageScan(MessageScan&& other) noexcept
    : archive_(other.archive_),
      scope_(std::move(other.scope_)),
      cursor_(other.cursor_),
      include_conversation_(other.include_conversation_),
      handle_id_(other.handle_id_),
      matcher_(std::move(other.matcher_)),
      message_ids_(other.message_ids_),
      next_id_(other.next_id_),
      reader_(std::move(other.reader_)),
      borrowed_(other.borrowed_),
      statement_(std::move(other.statement_)),
      columns_(std::move(other.columns_)),
      local_times_(other.local_times_),
      ended_(std::exchange(other.ended_, true)) {}

MessageScan::~MessageScan() { release(); }

void MessageScan::start() {
  if (borrowed_ == nullptr) reader_.emplace(archive_->reader());
  sqlite3* db = borrowed_ != nullptr ? borrowed_->connection() : reader_->connection();
  // The query for given ids takes neither scope nor cursor: next() binds the id, and only the
  // matcher applies the scope.
  const CandidateQuery query = message_ids_ ? build_candidate_row_query(db)
                                            : build_candidate_query(db, scope_, cursor_, include_conversation_, handle_id_);
  statement_ = std::make_unique<Statement>(db, query.sql);
  bind_parameters(*statement_, query.parameters);
  columns_ = std::make_unique<CandidateColumns>(*statement_);
}

std::optional<CanonicalMessage> MessageScan::next() {
  CanonicalMessage message;
  if (!next(message)) return std::nullopt;
  return message;
}

bool MessageScan::next(CanonicalMessage& message) {
  if (ended_) return false;
  try {
    if (!statement_) start();
    if (message_ids_) {
      while (next_id_ < message_ids_->size()) {
        // SQLite refuses to bind a statement that was stepped and not reset, so the reset comes
        // first.
        statement_->reset();
        // The position advances before the step, so no id is read twice: with ids 7, 9, 4, a match
        // on 9 makes the next call begin at 4.
        statement_->bind(1, (*message_ids_)[next_id_++]);  // the ROWID, its only parameter
        if (!statement_->step()) continue;  // no longer a candidate
        normalize_canonical_message(*statement_, *columns_, local_times_, message);
        if (matcher_.matches(message)) return true;
      }
    } else {
      while (statement_->step()) {
        normalize_canonical_message(*statement_, *columns_, local_times_, message);
        if (matcher_.matches(message)) return true;
      }
    }
  } catch (...) {
    // Releasing also marks the scan as ended, so a call after a failure returns false instead of
    // starting over.
    release();
    throw;
  }
  release();
  return false;
}

void MessageScan::release() noexcept {
  if (ended_) return;
  ended_ = true;
  columns_.reset();
  statement_.reset();  // finalized before its connection closes
  reader_.reset();
}

}  // namespace threadmere
