/*
 * Steps through one query and hands each reaction row, paired with the message it names, to a
 * visitor. A row without a target message id is reported as unsent; the others go through type and
 * guid parsing, normalization of the target and the scope matcher, and a row that fails any of
 * these is skipped. The target, row and reacted objects are reused and refilled for each reaction.
 * The views in row point into the statement's current row, so a visitor that keeps a reaction
 * takes event(), which copies the text.
 */
#include "store/reaction_pass.h"

#include <variant>

#include "store/archive.h"
#include "store/candidate_query.h"
#include "store/candidate_row.h"
#include "store/schema_probe.h"
#include "store/scope_matcher.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// SQLite types each value, not the column, so a date can be NULL, text or real; those become 0
// here.
int64_t order_date_of(const Statement& statement, int column) {
  return sqlite3_column_type(statement.get(), column) == SQLITE_INTEGER ? statement.integer(column) : 0;
}

}  // namespace

ReactionEvent ReactionRow::event() const {
  return ReactionEvent{.reaction_id = reaction_id,
                       .order_date = order_date,
                       .part = std::string(part),
                       .reactor = reactor,
                       .type = type,
                       .emoji = emoji ? std::optional<std::string>(*emoji) : std::nullopt};
}

void run_reaction_pass(const Archive& archive, const AnalysisScope& scope, ReactionPassVisitor& visitor) {
  with_reader(archive, [&](const Reader& reader) {
    const CandidateQuery query = build_reaction_pass_query(reader.connection(), scope);
    // The attachments joined to a target without text, asked for only then.
    std::optional<Statement> joined_attachment;
    if (probe_schema(reader.connection()).joined_attachment_test != "0") {
      joined_attachment.emplace(reader.connection(),
                                "SELECT 1 FROM message_attachment_join WHERE message_id = ? LIMIT 1");
    }
    Statement statement = reader.prepare(query.sql);
    bind_parameters(statement, query.parameters);
    const CandidateColumns columns(statement);
    const int entry_type = statement.column("entry_type");
    const int associated_guid = statement.column("associated_guid");
    const int reaction_emoji = statement.column("reaction_emoji");
    const int entry_id = statement.column("entry_id");
    const int entry_is_from_me = statement.column("entry_is_from_me");
    const int entry_handle_id = statement.column("entry_handle_id");
    const int entry_date = statement.column("entry_date");

    const ScopeMatcher matcher(scope);
    LocalTimeCache local_times;
    CanonicalMessage target;
    ReactionRow row;
    ReactedMessage reacted;
    while (statement.step()) {
      const bool entry_from_me = statement.integer(entry_is_from_me) != 0;
      const std::optional<int64_t> entry_handle = statement.optional_integer(entry_handle_id);
      // Here the entry columns describe the unsent message itself. The matcher is not asked, so
      // the scope of these rows rests on the query alone.
      if (statement.is_null(columns.message_id)) {
        visitor.unsent(entry_from_me, entry_handle);
        continue;
      }
      const std::optional<ReactionType> type = read_reaction_type(statement.integer(entry_type));
      const std::optional<std::string_view> key = statement.valid_text_view(associated_guid);
      const std::optional<ReactionTarget> aimed = key ? read_reaction_target(*key) : std::nullopt;
      if (!type || !aimed) continue;
      // Read again for each of its reactions: most messages draw one, and a
      // table of those already read costs more than reading them.
      normalize_canonical_message(statement, columns, local_times, target);
      // This runs before the matcher, which would otherwise judge the target with has_attachments
      // still false.
      if (target.text.empty() && !target.has_attachments && joined_attachment) {
        // SQLite refuses new bindings on a stepped statement until it is reset.
        joined_attachment->reset();
        joined_attachment->bind(1, target.message_id);
        target.has_attachments = joined_attachment->step();
      }
      if (!matcher.matches(target)) continue;

      row.reaction_id = statement.integer(entry_id);
      row.order_date = order_date_of(statement, entry_date);
      row.part = aimed->part;
      // Your own handle is dropped: a row from you with handle 7 becomes {true, 0}, so your rows
      // compare equal as one sender.
      row.reactor = Reactor{entry_from_me, entry_from_me ? 0 : entry_handle.value_or(0)};
      row.type = *type;
      // The row object is reused, so the other kinds must clear an emoji left by an earlier row.
      row.emoji = type->kind == ReactionKind::emoji ? statement.valid_text_view(reaction_emoji) : std::nullopt;
      reacted.message_id = target.message_id;
      reacted.raw_date = target.raw_date;
      reacted.is_from_me = target.is_from_me;
      reacted.handle_id = target.handle_id;
      visitor.reaction(row, reacted);
    }
  });
}

}  // namespace threadmere
