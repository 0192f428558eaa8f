/*
 * Builds the JSON records of the analysis results, copying figures that were computed earlier; the
 * only values derived here are the tone coverage ratio and the truncated flag. Small builders make
 * the shapes that several records share, and the public functions assemble them, so a key changed
 * in a builder changes in each record that uses it. Panels and insights start from common_json,
 * while the other records start from an empty object. Nested values are filled first and then
 * moved into their parent, after which the local is not used again. Lists keep the order of their
 * source.
 */
#include "service/analysis_json.h"

#include <utility>

namespace threadmere {
namespace {

// Shared by the quick take, archive activity and reaction insights records, so raising it for one
// raises it for all three.
constexpr int64_t RECORD_SCHEMA_VERSION = 1;

// The same shape serves the overview panel and the quick take.
JsonValue volume_json(int64_t message_count, int64_t attachment_count) {
  JsonValue volume = JsonValue::object();
  volume["message_count"] = message_count;
  volume["attachment_count"] = attachment_count;
  return volume;
}

JsonValue balance_json(int64_t sent, int64_t received) {
  JsonValue balance = JsonValue::object();
  balance["sent"] = sent;
  balance["received"] = received;
  return balance;
}

// The start of each panel record and of the insights record; the caller then adds its own keys to
// the returned object.
JsonValue common_json(const CompleteCoverage& coverage) {
  return complete_common(scope_echo_json(coverage.scope), coverage.total, coverage.text_count);
}

JsonValue date_count(const std::string& date, int64_t count) {
  JsonValue day = JsonValue::object();
  day["date"] = date;
  day["count"] = count;
  return day;
}

// An array of label and count pairs instead of an object keyed by label, so the order of counts
// survives and a repeated label would not overwrite an earlier one.
JsonValue label_counts(const std::vector<LabelCount>& counts) {
  JsonValue list = JsonValue::array();
  for (const LabelCount& entry : counts) {
    JsonValue item = JsonValue::object();
    item["label"] = entry.label;
    item["count"] = entry.count;
    list.push_back(std::move(item));
  }
  return list;
}

// Used by the activity panel and by the insights record. The total is copied from the row, not
// added up here, so the row has to arrive consistent.
JsonValue activity_table(const std::vector<ActivityRow>& days) {
  JsonValue table = JsonValue::array();
  for (const ActivityRow& row : days) {
    JsonValue table_row = JsonValue::object();
    table_row["date"] = row.date;
    table_row["sent"] = row.sent;
    table_row["received"] = row.received;
    table_row["total"] = row.total;
    table.push_back(std::move(table_row));
  }
  return table;
}

JsonValue streak_json(const std::optional<Streak>& streak) {
  // An absent streak becomes a null value, not an object with empty fields, so the caller's key is
  // still present.
  if (!streak) return nullptr;
  JsonValue record = JsonValue::object();
  record["days"] = streak->days;
  record["first"] = streak->first;
  record["last"] = streak->last;
  return record;
}

// The median passes through json_or_null because there may be none to report, while the count is
// written regardless.
JsonValue reply_times_json(const ReplyTimes& replies) {
  JsonValue record = JsonValue::object();
  record["count"] = replies.count;
  record["median_seconds"] = json_or_null(replies.median_seconds);
  return record;
}

// One overload for each kind of panel; panel_json picks among them by type. The message count
// under "volume" is the coverage total again, not a separate figure.
JsonValue panel_record_json(const OverviewPanel& panel) {
  JsonValue record = common_json(panel.coverage);
  record["conversation"] = safe_conversation_json(panel.conversation);
  record["volume"] = volume_json(panel.coverage.total, panel.attachment_count);
  record["balance"] = balance_json(panel.sent, panel.received);
  record["cadence"] = cadence_json(panel.cadence);
  return record;
}

JsonValue panel_record_json(const ActivityPanel& panel) {
  JsonValue record = common_json(panel.coverage);
  JsonValue timeline = JsonValue::array();
  // The same days appear twice in the record: a row with 3 sent, 2 received and a total of 5 gives
  // a count of 5 here and the full split in activity_table.
  for (const ActivityRow& row : panel.days) timeline.push_back(date_count(row.date, row.total));
  record["timeline"] = std::move(timeline);
  record["activity_table"] = activity_table(panel.days);
  record["weekday_distribution"] = label_counts(panel.weekdays);
  record["time_distribution"] = label_counts(panel.time_bands);
  return record;
}

JsonValue panel_record_json(const LanguagePanel& panel) {
  JsonValue record = common_json(panel.coverage);
  JsonValue frequency = JsonValue::array();
  for (const WordCount& word : panel.words) {
    JsonValue entry = JsonValue::object();
    entry["word"] = word.word;
    entry["count"] = word.count;
    frequency.push_back(std::move(entry));
  }
  record["word_frequency"] = std::move(frequency);
  // Built by the same function as the quick take's tone signal, so both carry the same keys.
  record["tone"] = tone_json(panel.tone);
  return record;
}

// Every kind by name, zeros included.
JsonValue kinds_json(const std::array<int64_t, REACTION_KIND_COUNT>& by_kind) {
  JsonValue kinds = JsonValue::object();
  for (size_t index = 0; index < REACTION_KIND_COUNT; ++index) {
    // Names and counts are paired by index alone, so REACTION_KIND_NAMES and by_kind must list the
    // kinds in the same order.
    kinds[std::string(REACTION_KIND_NAMES[index])] = by_kind[index];
  }
  return kinds;
}

JsonValue tally_json(const ReactionTally& tally) {
  JsonValue record = JsonValue::object();
  // Taken from the tally as it stands; nothing here checks it against the sum of by_kind.
  record["count"] = tally.count;
  record["by_kind"] = kinds_json(tally.by_kind);
  return record;
}

}  // namespace

// Copies a fixed choice of fields, so a field added to ConversationRecord stays out of the output
// until it is named here.
JsonValue safe_conversation_json(const ConversationRecord& record) {
  JsonValue safe = JsonValue::object();
  safe["conversation_id"] = record.conversation_id;
  safe["display_name"] = record.display_name;
  safe["display_name_source"] = record.display_name_source;
  safe["is_group"] = record.is_group;
  safe["participant_summary"] = record.participant_summary;
  safe["latest_message_date"] = json_or_null(record.latest_message_date);
  return safe;
}

JsonValue tone_json(const ToneCounts& tone) {
  JsonValue record = JsonValue::object();
  record["available"] = tone.available;
  record["qualified_message_count"] = tone.qualified;
  // The share of considered messages that qualified: 30 of 40 gives 0.75. The casts force a
  // floating-point division, and with nothing considered the result is 0.0 instead of a division
  // by zero.
  record["coverage"] =
      tone.considered > 0 ? static_cast<double>(tone.qualified) / static_cast<double>(tone.considered) : 0.0;
  JsonValue distribution = JsonValue::object();
  distribution["positive"] = tone.positive;
  distribution["neutral"] = tone.neutral;
  distribution["negative"] = tone.negative;
  record["distribution"] = std::move(distribution);
  // Written whether or not the tone is available, as are the counts, so the record has the same
  // keys in both cases.
  record["methodology"] = TONE_METHODOLOGY;
  return record;
}

// Peaks and the median may be missing, and each goes through json_or_null on its own; active_days
// is a plain count.
JsonValue cadence_json(const Cadence& cadence) {
  JsonValue record = JsonValue::object();
  record["active_days"] = cadence.active_days;
  record["peak_weekday"] = json_or_null(cadence.peak_weekday);
  record["peak_time_band"] = json_or_null(cadence.peak_time_band);
  record["median_response_seconds"] =
      json_or_null(cadence.median_response_seconds);
  return record;
}

JsonValue quick_take_json(const QuickTake& take) {
  JsonValue signals = JsonValue::object();
  // Volume reports all matching messages, not just the analyzed ones, so it can exceed
  // analyzed_count.
  signals["volume"] = volume_json(take.total_matching_count, take.attachment_count);
  signals["balance"] = balance_json(take.sent, take.received);
  signals["cadence"] = cadence_json(take.cadence);
  signals["tone"] = tone_json(take.tone);
  JsonValue timeline = JsonValue::array();
  for (const DayCount& day : take.timeline) timeline.push_back(date_count(day.date, day.count));

  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["conversation"] = safe_conversation_json(take.conversation);
  record["scope"] = scope_echo_json(take.scope);
  record["total_matching_count"] = take.total_matching_count;
  record["analyzed_count"] = take.analyzed_count;
  record["analyzed_text_count"] = take.analyzed_text_count;
  // Derived here, not stored in the take: 12000 matching with 10000 analyzed gives true, equal
  // counts give false.
  record["truncated"] = take.total_matching_count > take.analyzed_count;
  record["signals"] = std::move(signals);
  record["timeline"] = std::move(timeline);
  return record;
}

JsonValue archive_activity_json(const ArchiveActivity& activity) {
  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["total_messages"] = activity.total_messages;
  record["conversation_count"] = activity.conversation_count;
  record["sent"] = activity.sent;
  record["received"] = activity.received;
  record["active_days"] = activity.active_days;
  record["latest_message_date"] = json_or_null(activity.latest_message_date);
  return record;
}

JsonValue insights_json(const Insights& insights) {
  JsonValue record = common_json(insights.coverage);
  JsonValue grid = JsonValue::array();
  // The grid is an array of arrays without labels, so position is the only thing that tells a
  // reader which cell is which; zero counts have to be written too.
  for (const auto& row : insights.hour_grid) {
    JsonValue hours = JsonValue::array();
    for (const int64_t count : row) hours.push_back(count);
    grid.push_back(std::move(hours));
  }
  record["hour_grid"] = std::move(grid);
  JsonValue streaks = JsonValue::object();
  // Each streak is null on its own when absent, and the "streaks" object is there in either case.
  streaks["longest"] = streak_json(insights.longest_streak);
  streaks["latest"] = streak_json(insights.latest_streak);
  record["streaks"] = std::move(streaks);

  JsonValue initiations = JsonValue::object();
  // The threshold travels with the counts, so a reader can state it without keeping a copy of the
  // constant.
  initiations["gap_hours"] = INITIATION_GAP_HOURS;
  initiations["sent"] = insights.initiations_sent;
  initiations["received"] = insights.initiations_received;
  record["initiations"] = std::move(initiations);

  JsonValue replies = JsonValue::object();
  replies["sent"] = reply_times_json(insights.replies_sent);
  replies["received"] = reply_times_json(insights.replies_received);
  record["replies"] = std::move(replies);

  JsonValue senders = JsonValue::array();
  for (const InsightSender& sender : insights.senders) {
    JsonValue entry = JsonValue::object();
    // Address and name are nullable independently of each other; is_from_me is written for each
    // sender.
    entry["address"] = json_or_null(sender.address);
    entry["name"] = json_or_null(sender.name);
    entry["is_from_me"] = sender.is_from_me;
    entry["messages"] = sender.messages;
    senders.push_back(std::move(entry));
  }
  record["senders"] = std::move(senders);

  JsonValue emoji = JsonValue::array();
  for (const EmojiCount& entry : insights.emoji) {
    JsonValue item = JsonValue::object();
    item["emoji"] = entry.emoji;
    item["count"] = entry.count;
    emoji.push_back(std::move(item));
  }
  record["emoji"] = std::move(emoji);
  // The same table as the activity panel's "activity_table", under a different key.
  record["days"] = activity_table(insights.days);
  return record;
}

JsonValue reaction_insights_json(const ReactionInsights& insights) {
  JsonValue record = JsonValue::object();
  record["schema_version"] = RECORD_SCHEMA_VERSION;
  record["scope"] = scope_echo_json(insights.scope);
  // The overall tally is spread over the top level as reaction_count and by_kind, whereas given
  // and received are nested objects with "count" and "by_kind".
  record["reaction_count"] = insights.all.count;
  record["reacted_message_count"] = insights.reacted_message_count;
  record["by_kind"] = kinds_json(insights.all.by_kind);
  record["given"] = tally_json(insights.given);
  record["received"] = tally_json(insights.received);
  JsonValue senders = JsonValue::array();
  for (const ReactionSender& sender : insights.senders) {
    JsonValue row = JsonValue::object();
    row["address"] = json_or_null(sender.address);
    row["name"] = json_or_null(sender.name);
    row["is_from_me"] = sender.is_from_me;
    // From here on "given" and "received" have the same shape as the record's own totals, so one
    // reader can handle both levels.
    row["given"] = tally_json(sender.given);
    row["received"] = tally_json(sender.received);
    senders.push_back(std::move(row));
  }
  record["senders"] = std::move(senders);
  JsonValue unsent = JsonValue::object();
  unsent["by_you"] = insights.unsent_by_you;
  unsent["by_them"] = insights.unsent_by_them;
  record["unsent"] = std::move(unsent);
  JsonValue top = JsonValue::array();
  // Messages are written in the order they arrive; ranking them and limiting their number is up to
  // whoever fills top_messages.
  for (const ReactedMessageSummary& message : insights.top_messages) {
    JsonValue entry = JsonValue::object();
    entry["message_id"] = message.message_id;
    entry["conversation_id"] = json_or_null(message.conversation_id);
    entry["date"] = json_or_null(message.date);
    entry["is_from_me"] = message.is_from_me;
    // The message's tally is spread over its entry under the same two key names as at the top
    // level.
    entry["reaction_count"] = message.reactions.count;
    entry["by_kind"] = kinds_json(message.reactions.by_kind);
    entry["text"] = json_or_null(message.text);
    top.push_back(std::move(entry));
  }
  record["top_messages"] = std::move(top);
  return record;
}

// The address and conversation id lists are assigned whole. Unlike the quick take, this record
// carries no schema_version of its own.
JsonValue person_json(const Person& person) {
  JsonValue record = JsonValue::object();
  record["person_id"] = person.person_id;
  record["display_name"] = person.display_name;
  record["addresses"] = person.addresses;
  record["conversation_ids"] = person.conversation_ids;
  record["message_count"] = person.message_count;
  record["latest_message_date"] = json_or_null(person.latest_message_date);
  return record;
}

JsonValue panel_json(const AnalysisPanel& panel) {
  // The generic lambda is compiled for each alternative of AnalysisPanel, and overload resolution
  // picks the matching panel_record_json. A new kind of panel therefore needs its own overload,
  // returning JsonValue like the others, before this line compiles.
  return std::visit([](const auto& record) { return panel_record_json(record); }, panel);
}

}  // namespace threadmere
