// LegacyAnalytics serves the older API over one extractor's archive: message
// rows with their chat context, the per-handle contact directory, and the
// statistics, tone, word counts and timelines built on them. Rows are JSON
// records (fields in their published column order) and carry message text:
// they live only as long as the request that asked for them. It borrows the
// extractor and the scorer, which must outlive it, keeps no state between
// calls and uses no cache; like the extractor it wraps, use it on the server
// thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json_text.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/imessage_extractor.h"

namespace threadmere {

inline constexpr std::string_view ATTACHMENT_PLACEHOLDER = "[Attachment or Reaction]";
// Two bound lists of this many ids stay far below SQLite's parameter limit.
inline constexpr size_t CONTEXT_CHUNK_SIZE = 800;

// Adds Contacts fields to a contact record; installed by main where the
// platform has an address book. May throw: the record is then kept as built.
using ContactEnricher = std::function<JsonValue(JsonValue contact)>;
void install_contact_enricher(ContactEnricher enricher);
// The installed enricher applied to one record; the identity until one is installed.
JsonValue enhance_contact_with_info(JsonValue contact);

// One handle's counts over the whole archive; no text, no address.
struct ContactMetrics {
  int64_t message_count = 0;
  int64_t sent_count = 0;
  int64_t received_count = 0;
  std::optional<LocalDateTime> last_message_date;
};

// A legacy row with the date it was made from, for computations that need
// the instant or local calendar fields rather than the text.
struct LegacyRow {
  JsonValue record;
  std::optional<LocalDateTime> date;
};

class LegacyAnalytics {
 public:
  // scorer: null reports tone as unavailable. enricher: the contact
  // enrichment to apply; null means the installed one.
  LegacyAnalytics(iMessageExtractor& extractor, const SentimentAnalyzer* scorer, ContactEnricher enricher = nullptr)
      : extractor_(extractor), scorer_(scorer), enricher_(std::move(enricher)) {}

  // Newest first. A limit below 1 yields no rows; null means no bound.
  // Throws ApiProblem (direction, reversed dates), InvalidDateText, and the
  // store's not-found and open failures.
  std::vector<JsonValue> get_messages(std::optional<int64_t> handle_id = std::nullopt,
                                      std::optional<int64_t> limit = std::nullopt,
                                      const std::optional<std::string>& search_term = std::nullopt,
                                      const std::optional<std::string>& start_date = std::nullopt,
                                      const std::optional<std::string>& end_date = std::nullopt,
                                      const std::optional<std::string>& direction = std::nullopt);

  // Empty when there is no database file.
  std::vector<JsonValue> get_all_contacts();

  // The empty object when no row matches.
  JsonValue get_conversation_stats(std::optional<int64_t> handle_id = std::nullopt,
                                   std::optional<int64_t> limit = std::nullopt,
                                   const std::optional<std::string>& start_date = std::nullopt,
                                   const std::optional<std::string>& end_date = std::nullopt,
                                   const std::optional<std::string>& search_term = std::nullopt);
  // Appends "sentiment" to each of the caller's rows; returns the tone result holding them.
  JsonValue analyze_sentiment(std::vector<JsonValue>& messages) const;
  std::vector<std::pair<std::string, int64_t>> get_word_frequency(const std::vector<JsonValue>& messages,
                                                                  int64_t top_n = 50) const;
  JsonValue get_search_timeline(std::optional<int64_t> handle_id = std::nullopt,
                                const std::optional<std::string>& search_term = std::nullopt,
                                const std::optional<std::string>& start_date = std::nullopt,
                                const std::optional<std::string>& end_date = std::nullopt,
                                std::optional<int64_t> limit = std::nullopt);
  JsonValue get_contact_timeline(std::optional<int64_t> handle_id = std::nullopt,
                                 const std::optional<std::string>& start_date = std::nullopt,
                                 const std::optional<std::string>& end_date = std::nullopt,
                                 const std::string& group_by = "week");
  // Never throws: any failure gives the fallback record after one
  // "Quick stats error: ..." line on standard output.
  JsonValue get_quick_stats();
  // The same, counted against a given local date instead of today.
  JsonValue quick_stats_on(const std::chrono::year_month_day& today);

  // How many ids each context statement of the last get_messages bound.
  const std::vector<size_t>& last_context_chunks() const { return last_context_chunks_; }

 private:
  // The rows of get_messages with their dates.
  std::vector<LegacyRow> legacy_rows(std::optional<int64_t> handle_id, std::optional<int64_t> limit,
                                     const std::optional<std::string>& search_term,
                                     const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date,
                                     const std::optional<std::string>& direction);
  // Every handle's counts over the whole archive, from one canonical scan.
  std::map<int64_t, ContactMetrics> contact_metrics();

  iMessageExtractor& extractor_;
  const SentimentAnalyzer* scorer_;
  ContactEnricher enricher_;
  std::vector<size_t> last_context_chunks_;
};

// "(555) 010-2030" for a phone identifier of ten digits, or eleven with a
// leading "1"; any other identifier unchanged.
std::string contact_display_name(std::string_view identifier, std::string_view contact_type);

}  // namespace threadmere
