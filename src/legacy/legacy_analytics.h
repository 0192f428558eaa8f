// LegacyAnalytics serves the older API over one archive: message
// rows with their chat context, the per-handle contact directory, and the
// statistics, tone, word counts and timelines built on them. Rows are typed
// (legacy_rows.h) and carry message text: they are handed to their reader a
// chunk at a time and live only as long as the request that asked for them,
// so an unbounded list never sits in memory whole. It borrows the archive
// and the scorer, which must outlive it, keeps no state between calls and
// uses no cache; any thread may use it, each call reading on readers of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/word_counting.h"
#include "contracts/json_text.h"
#include "legacy/legacy_rows.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/archive.h"

namespace threadmere {

// A bound list of this many ids stays far below SQLite's parameter limit.
inline constexpr size_t CONTEXT_CHUNK_SIZE = 800;

// Receives consecutive rows of a message list, at most CONTEXT_CHUNK_SIZE at
// a time, with their chat context filled in; it may move from them.
// What a request of the older API names; a field left empty asks nothing.
struct LegacyQuery {
  std::optional<int64_t> handle_id;
  std::optional<int64_t> limit;  // newest rows first; below 1 yields none
  std::optional<std::string> search_term;
  std::optional<std::string> start_date;  // as given: parsed and checked by the request
  std::optional<std::string> end_date;
  std::optional<std::string> direction;
};

using LegacyRowVisitor = std::function<void(std::span<LegacyMessageRow> rows)>;

// Adds Contacts fields to a contact record; main passes the platform's down
// where it has an address book. May throw: the record is then kept as built.
using ContactEnricher = std::function<JsonValue(JsonValue contact)>;

// One handle's counts over the whole archive; no text, no address.
struct ContactMetrics {
  int64_t message_count = 0;
  int64_t sent_count = 0;
  int64_t received_count = 0;
  std::optional<LocalDateTime> last_message_date;
};

// The tone of legacy rows: each row's scores, and their averages for the
// user's rows, the others' and all, summed in row order.
class LegacyToneTally {
 public:
  explicit LegacyToneTally(const SentimentAnalyzer* scorer) : scorer_(scorer) {}

  // The scores of one row's text, counted in its group; null for the
  // placeholder or an empty text, without a scorer, or when scoring fails.
  std::optional<SentimentScores> score(std::string_view text, bool is_from_me);

  // Null for a group without scored rows.
  JsonValue user_average() const { return user_.average(); }
  JsonValue others_average() const { return others_.average(); }
  JsonValue overall_average() const { return overall_.average(); }
  int64_t user_count() const { return user_.count; }
  int64_t others_count() const { return others_.count; }

 private:
  struct Sums {
    double compound = 0.0, positive = 0.0, negative = 0.0, neutral = 0.0;
    int64_t count = 0;
    void add(const SentimentScores& scores);
    JsonValue average() const;
  };
  const SentimentAnalyzer* scorer_;
  Sums user_, others_, overall_;
};

// The legacy word rule for one row's text: the whole text lower-cased, then
// tokens with their edge apostrophes stripped, stop words dropped.
void count_legacy_words(std::string_view text, WordCounter& counter);

class LegacyAnalytics {
 public:
  // scorer: null reports tone as unavailable. enricher: the contact
  // enrichment of the directory; null leaves its records as built.
  LegacyAnalytics(const Archive& archive, const SentimentAnalyzer* scorer, ContactEnricher enricher = nullptr)
      : archive_(archive), scorer_(scorer), enricher_(std::move(enricher)) {}

  // The rows of get_messages, newest first, handed to visit a chunk at a
  // time as soon as the chunk's chat context is read; a chunk's rows are
  // gone once visit returns. Throws as get_messages does, and whatever visit
  // throws, with nothing left open.
  void visit_messages(const LegacyQuery& query, const LegacyRowVisitor& visit);

  // Newest first. A limit below 1 yields no rows; null means no bound.
  // Throws ApiProblem (direction, reversed dates), InvalidDateText, and the
  // store's not-found and open failures.
  std::vector<JsonValue> get_messages(const LegacyQuery& query = {});

  // Empty when there is no database file.
  std::vector<JsonValue> get_all_contacts();

  // The empty object when no row matches.
  // The direction is not read: every direction counts.
  JsonValue get_conversation_stats(const LegacyQuery& query = {});
  // Appends "sentiment" to each of the caller's rows; returns the tone result holding them.
  JsonValue analyze_sentiment(std::vector<JsonValue>& messages) const;
  std::vector<std::pair<std::string, int64_t>> get_word_frequency(const std::vector<JsonValue>& messages,
                                                                  int64_t top_n = 50) const;
  // Every direction, as the stats count.
  JsonValue get_search_timeline(const LegacyQuery& query = {});
  // Reads the handle and the dates of query; every message of them counts.
  JsonValue get_contact_timeline(const LegacyQuery& query = {}, const std::string& group_by = "week");
  // Never throws: any failure gives the fallback record after one
  // "Quick stats error: ..." line on standard output.
  JsonValue get_quick_stats();
  // The same, counted against a given local date instead of today.
  JsonValue quick_stats_on(const std::chrono::year_month_day& today);

  // How many ids each context statement of the last get_messages bound.
  const std::vector<size_t>& last_context_chunks() const { return last_context_chunks_; }

 private:
  // Every handle's counts over the whole archive, from one canonical scan.
  std::map<int64_t, ContactMetrics> contact_metrics();

  const Archive& archive_;
  const SentimentAnalyzer* scorer_;
  ContactEnricher enricher_;
  std::vector<size_t> last_context_chunks_;
};

// "(555) 010-2030" for a phone identifier of ten digits, or eleven with a
// leading "1"; any other identifier unchanged.
std::string contact_display_name(std::string_view identifier, std::string_view contact_type);

}  // namespace threadmere
