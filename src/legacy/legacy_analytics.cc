/*
 * Answers the legacy requests for messages, contacts, statistics, tone, words and timelines,
 * mostly as JSON. visit_messages is the common path: it turns the query into a scope, scans the
 * archive, and labels the rows chunk by chunk before a visitor sees them; the message list, the
 * conversation statistics and the search timeline are visitors on it. Contact counts and the
 * contact timeline scan directly, as they need no labels. Tone and word counts work on rows
 * already turned into JSON, and the quick statistics come from one aggregate of the whole archive.
 */
#include "legacy/legacy_analytics.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <unordered_map>
#include <utility>

#include "analysis/analysis_records.h"
#include "analysis/scope_aggregate.h"
#include "analysis/word_counting.h"
#include "contracts/analysis_scope.h"
#include "legacy/legacy_dates.h"
#include "store/chat_directory.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// A chat's part of a row's context: read once per request, whatever number
// of its messages the list holds.
struct ChatContext {
  // A field stays empty when the chat has no stored values or the value is of another type; label
  // then falls back to the next name or to none.
  std::optional<std::string> chat_identifier;
  std::optional<std::string> display_name;
  std::optional<int64_t> style;
  int64_t participant_count = 0;
};

// What a stored value holds as text, or nothing for a value of any other type.
std::optional<std::string> text_value(const SqlValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

// The scope of a legacy request: every content, the reduced dates, and the
// direction and search when given.
AnalysisScope legacy_scope(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
                           const std::optional<std::string>* direction,
                           const std::optional<std::string>* search_term) {
  QueryMap query;
  query["content_scope"] = std::string(CONTENT_SCOPE_ALL);
  // A null pointer means the request kind has no such parameter, so nothing is passed on. A
  // pointer to an absent or empty direction asks for "all" explicitly.
  if (direction != nullptr) {
    query["direction"] = direction->has_value() && !(*direction)->empty() ? **direction : std::string("all");
  }
  // The date is parsed and written again as a day key, so from_query sees a single spelling. An
  // empty date counts as no bound.
  if (start_date && !start_date->empty()) query["start_date"] = format_day_key(parse_iso_calendar_date(*start_date));
  if (end_date && !end_date->empty()) query["end_date"] = format_day_key(parse_iso_calendar_date(*end_date));
  if (search_term != nullptr && search_term->has_value() && !(*search_term)->empty()) query["search"] = **search_term;
  return AnalysisScope::from_query(query);
}

// The JSON counterpart of the check on typed rows. A missing or non-text field counts as nothing
// to score, and the placeholder is excluded because visit_messages puts it in place of an empty
// text.
bool has_scorable_text(const JsonValue& row) {
  const auto found = row.find("text");
  if (found == row.end() || !found->is_string()) return false;
  const std::string& text = found->get_ref<const std::string&>();
  return !text.empty() && text != ATTACHMENT_PLACEHOLDER;
}

// The query with its direction left out, for what counts every direction.
LegacyQuery every_direction(LegacyQuery query) {
  query.direction.reset();
  return query;
}

// A row whose field is missing or not a boolean counts as received.
bool row_is_from_me(const JsonValue& row) {
  const auto found = row.find("is_from_me");
  return found != row.end() && found->is_boolean() && found->get<bool>();
}

// Reads the chat context of chunks: each message's chat through one prepared
// statement per chunk, on a reader of its own kept from the first chunk to
// close(), and each chat and sender once per request, as a whole archive
// holds far fewer of them than messages.
class ContextReader {
 public:
  // Keeps a reference, so the archive must outlive this object.
  explicit ContextReader(const Archive& archive) : archive_(archive) {}

  // Fills the context fields of rows, labelling a row without a known
  // contact with fallback_contact.
  void fill(std::span<LegacyMessageRow> rows, const std::string& fallback_contact) {
    // The reader is opened on the first chunk, so a request that matches no message opens none
    // here. The directory is built on that reader and has to follow it.
    if (!reader_) {
      reader_.emplace(archive_.reader());
      directory_.emplace(*reader_);
    }
    read(rows);
    label(rows, fallback_contact);
  }

  // Gives the reader back; a failure to close is thrown.
  void close() {
    // The directory goes before its reader is closed. fill must not be called afterwards: reader_
    // stays set, so no new directory would be made.
    directory_.reset();
    if (reader_) reader_->close();
  }

 private:
  void read(std::span<const LegacyMessageRow> rows) {
    std::vector<int64_t> message_ids;
    message_ids.reserve(rows.size());
    for (const LegacyMessageRow& row : rows) message_ids.push_back(row.message_id);
    // Replaced for every chunk, while chats_ and senders_ grow over the whole request and spare
    // repeated look-ups.
    chosen_chats_ = directory_->first_chats_of(message_ids);
    for (const auto& [message, chat_id] : chosen_chats_) {
      if (chats_.contains(chat_id)) continue;
      // The entry is made before the look-up, so a chat without stored values is remembered as an
      // empty context and not asked for again.
      ChatContext& context = chats_[chat_id];
      if (std::optional<StoredChatValues> chat = directory_->chat_values(chat_id)) {
        context.chat_identifier = text_value(chat->chat_identifier);
        context.display_name = text_value(chat->display_name);
        if (const int64_t* style = std::get_if<int64_t>(&chat->style)) context.style = *style;
      }
      context.participant_count = directory_->participant_count(chat_id);
    }
    for (const LegacyMessageRow& row : rows) {
      if (!row.handle_id || senders_.contains(*row.handle_id)) continue;
      const std::optional<SqlValue> address = directory_->handle_address(*row.handle_id);
      // A handle without a text address is stored as an empty string. It is then neither looked up
      // again nor missing when label asks for it.
      senders_[*row.handle_id] = address ? text_value(*address).value_or("") : std::string();
    }
  }

  // Needs read to have run on the same rows first: the at() calls throw for a chat or sender that
  // was not loaded.
  void label(std::span<LegacyMessageRow> rows, const std::string& fallback_contact) const {
    const ChatContext no_chat;
    const std::string no_sender;
    for (LegacyMessageRow& row : rows) {
      const auto chosen = chosen_chats_.find(row.message_id);
      const ChatContext& context = chosen != chosen_chats_.end() ? chats_.at(chosen->second) : no_chat;
      const std::string& sender = row.handle_id ? senders_.at(*row.handle_id) : no_sender;
      row.chat_name.clear();
      // The display name wins over the identifier; with neither, the name stays empty.
      if (context.display_name && !context.display_name->empty()) {
        row.chat_name = *context.display_name;
      } else if (context.chat_identifier && !context.chat_identifier->empty()) {
        row.chat_name = *context.chat_identifier;
      }
      // An unknown or empty participant list counts as one person, so it does not make a chat a
      // group by itself.
      row.participant_count = context.participant_count != 0 ? context.participant_count : 1;
      // Either sign is enough: a chat without the group style is still a group when it has more
      // than one participant.
      row.is_group_chat = context.style == GROUP_CHAT_STYLE || row.participant_count > 1;
      const std::string& contact = !sender.empty() ? sender : fallback_contact;
      // With sender "Ann" in the group "Trip" the contact is "Ann (Trip)"; with no sender and no
      // fallback it is "Trip". Outside a group, or in a group without a name, the contact stands
      // alone.
      if (row.is_group_chat && !row.chat_name.empty()) {
        row.contact = contact.empty() ? row.chat_name : contact + " (" + row.chat_name + ")";
      } else {
        row.contact = contact;
      }
    }
  }

  const Archive& archive_;
  std::optional<Reader> reader_;
  std::optional<ChatDirectory> directory_;             // declared after reader_: its statements go first
  std::unordered_map<int64_t, int64_t> chosen_chats_;  // of the chunk being read
  std::unordered_map<int64_t, ChatContext> chats_;
  std::unordered_map<int64_t, std::string> senders_;  // handle id to its address, "" for none
};

std::chrono::year_month_day calendar_day(const LocalDateTime& date) {
  return {std::chrono::year(date.year), std::chrono::month(static_cast<unsigned>(date.month)),
          std::chrono::day(static_cast<unsigned>(date.day))};
}

// Holds for 0 to 99 only, as each half must be one decimal digit: 7 gives "07".
std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// The same keys in the same order as quick_stats_on, so a client reads a failed answer like any
// other.
JsonValue fallback_quick_stats() {
  return JsonValue{{"total_messages", 0}, {"total_contacts", 0},  {"today_messages", 0},
                   {"week_messages", 0},  {"sent_by_me", 0},      {"received", 0},
                   {"with_attachments", 0}, {"most_active_day", "Unknown"}};
}

}  // namespace

void LegacyToneTally::Sums::add(const SentimentScores& scores) {
  compound += scores.compound;
  positive += scores.pos;
  negative += scores.neg;
  neutral += scores.neu;
  ++count;
}

JsonValue LegacyToneTally::Sums::average() const {
  // A group without scored rows has no average; null says so and avoids dividing by zero.
  if (count == 0) return nullptr;
  const double n = static_cast<double>(count);
  return JsonValue{{"compound", compound / n}, {"positive", positive / n}, {"negative", negative / n},
                   {"neutral", neutral / n}};
}

std::optional<SentimentScores> LegacyToneTally::score(std::string_view text, bool is_from_me) {
  // Without a scorer nothing is added, so all the averages stay null.
  if (scorer_ == nullptr || text.empty() || text == ATTACHMENT_PLACEHOLDER) return std::nullopt;
  SentimentScores scores;
  try {
    // Cut by code points rather than bytes, so no character is split. The scores are added only
    // after this call returns, which keeps a failed row out of the sums and the counts alike.
    scores = scorer_->polarity_scores(text::first_code_points(text, TONE_TEXT_LIMIT));
  } catch (...) {
    return std::nullopt;  // a row that cannot be scored stays out of every group
  }
  (is_from_me ? user_ : others_).add(scores);
  overall_.add(scores);
  return scores;
}

void count_legacy_words(std::string_view text, WordCounter& counter) {
  // Lower-case the whole text first: some capitals map to ASCII only then.
  const std::string lowered = text::to_lower(text);
  std::string word;
  for_each_token(lowered, [&](std::string_view token) {
    // Apostrophes are trimmed at both ends only: "'hello'" counts as "hello", while one inside a
    // token stays. A token made of nothing else is dropped.
    const size_t first = token.find_first_not_of('\'');
    if (first == std::string_view::npos) return;
    const size_t last = token.find_last_not_of('\'');
    word.assign(token.substr(first, last - first + 1));
    if (!is_stop_word(word)) counter.add(word);
  });
}

// Reformats a phone number only when it has exactly ten digits, or eleven with a leading 1.
// "12345678901" loses its 1 and becomes "(234) 567-8901"; every other identifier is returned
// unchanged.
std::string contact_display_name(std::string_view identifier, std::string_view contact_type) {
  if (contact_type != "phone" || text::code_point_count(identifier) < 10) return std::string(identifier);
  std::vector<std::string> digits;
  for (char32_t c : text::decode_utf8(identifier)) {
    if (!text::is_digit(c)) continue;
    // Each digit is kept as its own UTF-8 text, because it comes from a decoded code point and
    // need not be one byte.
    std::string digit;
    text::append_utf8(digit, c);
    digits.push_back(std::move(digit));
  }
  size_t first = 0;
  if (digits.size() == 11 && digits[0] == "1") {
    first = 1;
  } else if (digits.size() != 10) {
    return std::string(identifier);
  }
  std::string shown = "(";
  // The separators go before the fourth and the seventh digit shown, counted from first so that a
  // skipped leading 1 does not shift them.
  for (size_t index = first; index < first + 10; ++index) {
    if (index == first + 3) shown += ") ";
    if (index == first + 6) shown += "-";
    shown += digits[index];
  }
  return shown;
}

void LegacyAnalytics::visit_messages(const LegacyQuery& query, const LegacyRowVisitor& visit) {
  const std::optional<int64_t>& handle_id = query.handle_id;
  const std::optional<int64_t>& limit = query.limit;
  // Holds the chunk sizes of the latest visit only, so each call starts it afresh.
  last_context_chunks_.clear();
  std::optional<std::string> handle_address;
  if (handle_id) {
    // The address of the requested handle serves as the contact of rows that have no sender
    // address of their own. It is read before the scan starts; an unknown handle leaves the
    // fallback empty.
    handle_address = with_reader(archive_, [&](const Reader& reader) -> std::optional<std::string> {
      const std::optional<SqlValue> address = ChatDirectory(reader).handle_address(*handle_id);
      return address ? text_value(*address) : std::nullopt;
    });
  }
  const AnalysisScope scope = legacy_scope(query.start_date, query.end_date, &query.direction, &query.search_term);
  // Tested after the scope is built, so an invalid query still fails when the limit is zero or
  // negative.
  if (limit && *limit < 1) return;

  const std::string fallback_contact = handle_address.value_or("");
  ContextReader contexts(archive_);
  std::vector<LegacyMessageRow> chunk;
  chunk.reserve(CONTEXT_CHUNK_SIZE);
  // Each chunk is labelled and handed on while the scan goes on, so the
  // rows of a whole archive are never held at once.
  const auto hand_on = [&] {
    last_context_chunks_.push_back(chunk.size());
    contexts.fill(chunk, fallback_contact);
    // The rows lie in the reused chunk and are cleared right after this call, so a visitor must
    // copy what it wants to keep.
    visit(chunk);
    chunk.clear();
  };
  int64_t taken = 0;
  MessageScan scan = archive_.scan_messages(scope, std::nullopt, false, query.handle_id);
  CanonicalMessage message;
  while (scan.next(message)) {
    LegacyMessageRow& row = chunk.emplace_back();
    row.message_id = message.message_id;
    // An empty text becomes the placeholder, which the tone, word and length counts later
    // recognise and leave out. The text is moved, so the message must not be read for it again
    // before the next scan step.
    row.text = message.text.empty() ? std::string(ATTACHMENT_PLACEHOLDER) : std::move(message.text);
    row.date = message.date;
    row.handle_id = message.handle_id;
    row.is_from_me = message.is_from_me;
    row.has_attachments = message.has_attachments;
    row.service = std::move(message.service);
    row.chat_room = std::move(message.chat_room);
    ++taken;
    // Testing here ends the scan without fetching one more message. With a limit of 3 the third
    // row hands on a chunk of 3, which is then empty, so the hand-over after the loop does not
    // repeat it.
    const bool limit_reached = limit && taken >= *limit;
    if (chunk.size() == CONTEXT_CHUNK_SIZE || limit_reached) hand_on();
    if (limit_reached) break;
  }
  scan.release();
  // The remaining rows, if any; a count that fills the last chunk exactly causes no empty visit.
  if (!chunk.empty()) hand_on();
  contexts.close();
}

// Holds the JSON of every matching row at once, unlike the visitors that only keep counts.
std::vector<JsonValue> LegacyAnalytics::get_messages(const LegacyQuery& query) {
  std::vector<JsonValue> records;
  visit_messages(query, [&](std::span<LegacyMessageRow> rows) {
    for (const LegacyMessageRow& row : rows) records.push_back(row.to_json());
  });
  return records;
}

std::map<int64_t, ContactMetrics> LegacyAnalytics::contact_metrics() {
  std::map<int64_t, ContactMetrics> metrics;
  MessageScan scan = archive_.scan_messages(AnalysisScope());
  while (std::optional<CanonicalMessage> message = scan.next()) {
    // Messages without a handle belong to no contact, so the sums over contacts can be lower than
    // the archive's total.
    if (!message->handle_id) continue;
    ContactMetrics& record = metrics[*message->handle_id];
    ++record.message_count;
    ++(message->is_from_me ? record.sent_count : record.received_count);
    // Instants, not wall-clock texts: a clock change never misorders two messages.
    if (message->date && (!record.last_message_date || message->date->instant_microseconds() >
                                                           record.last_message_date->instant_microseconds())) {
      record.last_message_date = message->date;
    }
  }
  return metrics;
}

std::vector<JsonValue> LegacyAnalytics::get_all_contacts() {
  struct Handle {
    int64_t handle_id;
    std::string identifier;
    std::optional<std::string> service_type;
    std::string contact_type;
    const ContactMetrics* metrics;
  };
  // Declared outside the try block because each Handle keeps a pointer into it. The map is filled
  // before the pointers are taken and not changed afterwards, so they hold until the records are
  // built.
  std::map<int64_t, ContactMetrics> metrics;
  std::vector<Handle> handles;
  try {
    metrics = contact_metrics();
    std::vector<int64_t> handle_ids;
    for (const auto& [handle_id, counted] : metrics) handle_ids.push_back(handle_id);
    with_reader(archive_, [&](const Reader& reader) {
      for (const StoredHandle& handle : ChatDirectory(reader).handles_with_addresses(handle_ids)) {
        handles.push_back({handle.handle_id, text_value(handle.address).value_or(""), text_value(handle.service),
                           text_value(handle.kind).value_or(""), &metrics.at(handle.handle_id)});
      }
    });
  } catch (const DatabaseNotFoundError&) {
    // A missing database gives an empty contact list; other failures go on to the caller.
    return {};
  }
  // Busiest contacts first; equal counts are ordered by handle id, so the list comes out the same
  // each time.
  std::ranges::sort(handles, [](const Handle& left, const Handle& right) {
    if (left.metrics->message_count != right.metrics->message_count) {
      return left.metrics->message_count > right.metrics->message_count;
    }
    return left.handle_id < right.handle_id;
  });

  std::vector<JsonValue> contacts;
  contacts.reserve(handles.size());
  for (const Handle& handle : handles) {
    JsonValue record = JsonValue::object();
    record["handle_id"] = handle.handle_id;
    record["identifier"] = handle.identifier;
    record["display_name"] = contact_display_name(handle.identifier, handle.contact_type);
    record["message_count"] = handle.metrics->message_count;
    record["sent_count"] = handle.metrics->sent_count;
    record["received_count"] = handle.metrics->received_count;
    record["service_type"] = json_or_null(handle.service_type);
    record["contact_type"] = handle.contact_type;
    record["last_message_date"] =
        handle.metrics->last_message_date ? JsonValue(handle.metrics->last_message_date->to_text()) : JsonValue(nullptr);
    if (enricher_) {
      try {
        // The record is replaced only once the call has returned, so an exception cannot leave it
        // half assigned.
        record = enricher_(record);
      } catch (...) {
        // One failed look-up leaves that record as built.
      }
    }
    contacts.push_back(std::move(record));
  }
  return contacts;
}

JsonValue LegacyAnalytics::get_conversation_stats(const LegacyQuery& query) {
  int64_t total = 0, sent = 0, with_attachments = 0, text_rows = 0;
  size_t text_length = 0;
  std::optional<LocalDateTime> earliest, latest;
  std::array<int64_t, 24> hours{};
  std::array<int64_t, 7> weekdays{};
  // The direction is dropped because the answer reports sent and received side by side; a filtered
  // scan would leave one of them at zero.
  visit_messages(every_direction(query), [&](std::span<LegacyMessageRow> rows) {
    for (const LegacyMessageRow& row : rows) {
      ++total;
      if (row.is_from_me) ++sent;
      if (row.has_attachments) ++with_attachments;
      if (row.has_scorable_text()) {
        ++text_rows;
        text_length += text::code_point_count(row.text);
      }
      // An undated row still counts in the totals above but has no part in the range, the hours or
      // the weekdays.
      if (!row.date) continue;
      const int64_t instant = row.date->instant_microseconds();
      if (!earliest || instant < earliest->instant_microseconds()) earliest = row.date;
      if (!latest || instant > latest->instant_microseconds()) latest = row.date;
      // The arrays are indexed unchecked, so the hour must lie in 0 to 23 and the weekday in 0 to
      // 6, with Monday as 0 to match the labels below.
      ++hours[static_cast<size_t>(row.date->hour)];
      ++weekdays[static_cast<size_t>(row.date->weekday)];
    }
  });
  if (total == 0) return JsonValue::object();

  double per_day = 0.0;
  if (earliest) {
    // Both end days count: from 1 March to 3 March is a span of 3, so 12 messages give 4.0 a day.
    // Days in between without messages count too, and the divisor is held at 1 or more.
    const auto span = (std::chrono::sys_days(calendar_day(*latest)) - std::chrono::sys_days(calendar_day(*earliest)))
                          .count() + 1;
    per_day = static_cast<double>(total) / static_cast<double>(std::max<int64_t>(span, 1));
  }
  JsonValue hour_distribution = JsonValue::object();
  // Every hour gets a key from "00" to "23", even with no messages.
  for (int hour = 0; hour < 24; ++hour) hour_distribution[two_digits(hour)] = hours[static_cast<size_t>(hour)];
  JsonValue weekday_distribution = JsonValue::object();
  static constexpr std::array<const char*, 7> SHORT_WEEKDAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (size_t day = 0; day < 7; ++day) weekday_distribution[SHORT_WEEKDAYS[day]] = weekdays[day];

  JsonValue stats = JsonValue::object();
  stats["total_messages"] = total;
  stats["sent_by_me"] = sent;
  stats["received"] = total - sent;
  stats["earliest_message"] = earliest ? JsonValue(earliest->to_text()) : JsonValue(nullptr);
  stats["latest_message"] = latest ? JsonValue(latest->to_text()) : JsonValue(nullptr);
  stats["messages_with_attachments"] = with_attachments;
  // Only rows with scorable text enter the average, so attachment-only messages do not pull it
  // down.
  stats["avg_message_length"] =
      text_rows == 0 ? 0.0 : static_cast<double>(text_length) / static_cast<double>(text_rows);
  stats["messages_per_day_avg"] = per_day;
  stats["hour_distribution"] = std::move(hour_distribution);
  stats["weekday_distribution"] = std::move(weekday_distribution);
  return stats;
}

// Writes a sentiment field into each of the caller's rows, then returns a copy of them with the
// averages. Rows that have no scorable text or could not be scored get null and enter no count.
JsonValue LegacyAnalytics::analyze_sentiment(std::vector<JsonValue>& messages) const {
  LegacyToneTally tone(scorer_);
  for (JsonValue& row : messages) {
    std::optional<SentimentScores> scores;
    if (has_scorable_text(row)) scores = tone.score(row["text"].get_ref<const std::string&>(), row_is_from_me(row));
    row["sentiment"] = scores ? tone_scores_json(*scores) : JsonValue(nullptr);
  }
  JsonValue result = JsonValue::object();
  // Copied after the loop, so the returned rows carry their scores.
  result["messages"] = messages;
  result["user_sentiment"] = tone.user_average();
  result["others_sentiment"] = tone.others_average();
  result["overall_sentiment"] = tone.overall_average();
  result["user_count"] = tone.user_count();
  result["others_count"] = tone.others_count();
  return result;
}

std::vector<std::pair<std::string, int64_t>> LegacyAnalytics::get_word_frequency(const std::vector<JsonValue>& messages,
                                                                                 int64_t top_n) const {
  // Returned early because a negative number would turn into a huge count in the cast below.
  if (top_n <= 0) return {};
  WordCounter counter;
  for (const JsonValue& row : messages) {
    if (has_scorable_text(row)) count_legacy_words(row["text"].get_ref<const std::string&>(), counter);
  }
  return counter.most_common(static_cast<size_t>(top_n));
}

JsonValue LegacyAnalytics::get_search_timeline(const LegacyQuery& query) {
  const std::optional<std::string>& search_term = query.search_term;
  JsonValue empty = JsonValue{{"timeline", JsonValue::array()}, {"total_matches", 0}};
  // A blank search ends before any scan; otherwise the term would be left out of the scope and
  // every message would count as a match.
  if (!search_term || search_term->empty()) return empty;
  struct DayEntry {
    int64_t count = 0, sent = 0, received = 0;
  };
  // Sorted by day key, which is also the order of time as the year comes first.
  std::map<std::string, DayEntry> days;
  int64_t total = 0;
  visit_messages(every_direction(query), [&](std::span<LegacyMessageRow> rows) {
    for (const LegacyMessageRow& row : rows) {
      // Undated matches count here but appear on no day: 5 matches with one undated give a total
      // of 5 and day counts that add up to 4.
      ++total;
      if (!row.date) continue;
      DayEntry& entry = days[row.date->day_key()];
      ++entry.count;
      ++(row.is_from_me ? entry.sent : entry.received);
    }
  });
  if (total == 0) return empty;
  JsonValue timeline = JsonValue::array();
  for (const auto& [day, entry] : days) {
    timeline.push_back(JsonValue{{"date", day}, {"count", entry.count}, {"sent", entry.sent},
                                 {"received", entry.received}});
  }
  return JsonValue{{"timeline", std::move(timeline)},
                   {"total_matches", total},
                   {"search_term", *search_term}};
}

// Takes only the handle and the dates from the query. Undated messages are skipped, and a period
// without messages gets no entry, so the timeline can have gaps.
JsonValue LegacyAnalytics::get_contact_timeline(const LegacyQuery& query, const std::string& group_by) {
  const AnalysisScope scope = legacy_scope(query.start_date, query.end_date, nullptr, nullptr);
  struct PeriodEntry {
    int64_t total = 0, sent = 0, received = 0;
  };
  std::map<std::string, PeriodEntry> periods;
  MessageScan scan = archive_.scan_messages(scope, std::nullopt, false, query.handle_id);
  while (std::optional<CanonicalMessage> message = scan.next()) {
    if (!message->date) continue;
    const LocalDateTime& date = *message->date;
    std::string key;
    if (group_by == "day") {
      key = date.day_key();
    } else if (group_by == "month") {
      // The first seven characters of a day key are its month: "2024-03-15" falls in "2024-03".
      key = date.day_key().substr(0, 7);
    } else {
      // Any grouping other than "day" and "month" is counted by week, while the answer echoes the
      // text it was given.
      key = monday_week_key(date);
    }
    PeriodEntry& entry = periods[key];
    ++entry.total;
    ++(message->is_from_me ? entry.sent : entry.received);
  }
  JsonValue timeline = JsonValue::array();
  for (const auto& [period, entry] : periods) {
    timeline.push_back(JsonValue{{"period", period}, {"total", entry.total}, {"sent", entry.sent},
                                 {"received", entry.received}});
  }
  const int64_t count = static_cast<int64_t>(periods.size());
  return JsonValue{{"timeline", std::move(timeline)}, {"group_by", group_by}, {"total_periods", count}};
}

JsonValue LegacyAnalytics::get_quick_stats() {
  // The time comes from the archive's environment, so a test can set the day; the local zone still
  // comes from the process.
  const std::time_t now = std::chrono::system_clock::to_time_t(archive_.environment().now());
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    std::cout << "Quick stats error: the local date is unknown" << std::endl;
    return fallback_quick_stats();
  }
  // The system counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
  return quick_stats_on({std::chrono::year(local.tm_year + 1900),
                          std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                          std::chrono::day(static_cast<unsigned>(local.tm_mday))});
}

// Counts the whole archive for a given day. An exception on the way is printed and answered with
// the fallback, so zeros in the result may also mean a failure.
JsonValue LegacyAnalytics::quick_stats_on(const std::chrono::year_month_day& today) {
  try {
    const ScopeAggregate aggregate = aggregate_scope(archive_, AnalysisScope());
    const std::string today_key = format_day_key(today);
    const std::chrono::sys_days today_days(today);
    const unsigned weekday = std::chrono::weekday(today_days).iso_encoding() - 1;  // Monday is 0
    // The Monday of the current week: Wednesday 2024-03-13 has weekday 2, so the week starts at
    // 2024-03-11.
    const std::string week_key = format_day_key(std::chrono::year_month_day(today_days - std::chrono::days(weekday)));
    int64_t today_messages = 0, week_messages = 0;
    for (const ActivityRow& day : aggregate.activity_rows) {
      // Day keys have a fixed width, so comparing their texts compares the dates. There is no
      // upper bound: days after today count both as today and in the week.
      if (day.date >= today_key) today_messages += day.total;
      if (day.date >= week_key) week_messages += day.total;
    }
    return JsonValue{{"total_messages", aggregate.total},
                     {"total_contacts", aggregate.contact_count},
                     {"today_messages", today_messages},
                     {"week_messages", week_messages},
                     {"sent_by_me", aggregate.sent},
                     {"received", aggregate.received},
                     {"with_attachments", aggregate.attachments},
                     {"most_active_day", peak_of(aggregate.weekdays).value_or("Unknown")}};
  } catch (const std::exception& error) {
    std::cout << "Quick stats error: " << error.what() << std::endl;
  } catch (...) {
    std::cout << "Quick stats error: unknown failure" << std::endl;
  }
  return fallback_quick_stats();
}

}  // namespace threadmere
