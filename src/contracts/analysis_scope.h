// An AnalysisScope is the validated, immutable description of which messages
// one analysis request covers: one conversation or all, a range of local
// days, a direction, a search text, whether attachment-only messages count,
// and the bound on the sample. The default scope is the whole archive.
// A value type: compare it, hash it, copy it into cache keys. Immutable once
// made, so any thread may read a shared one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace threadmere {

inline constexpr int64_t DEFAULT_ANALYSIS_LIMIT = 1000;
inline constexpr int64_t MAX_ANALYSIS_LIMIT = 5000;  // also quoted in the range message

inline constexpr std::string_view CONTENT_SCOPE_MESSAGES_ONLY = "messages-only";
inline constexpr std::string_view CONTENT_SCOPE_ALL = "messages-and-attachments";

// A query value: a text from the URL, or a whole number a route has already
// validated (the conversation id of the path), or null.
using QueryValue = std::variant<std::monostate, std::string, int64_t>;
using QueryMap = std::map<std::string, QueryValue, std::less<>>;

class AnalysisScope {
 public:
  AnalysisScope() = default;  // the whole archive
  // Builds a scope from given fields without checking them: callers pass
  // defaults or a conversation id they already hold.
  AnalysisScope(std::optional<int64_t> conversation_id, std::optional<std::chrono::year_month_day> start_date,
                std::optional<std::chrono::year_month_day> end_date, std::optional<std::string> direction,
                std::optional<std::string> search, std::string content_scope, int64_t limit);

  // This scope over the union of several chats, each message once, named by
  // its conversation id (a person's chats, under the person's id). The ids
  // are kept sorted without repeats; an empty set is the one conversation.
  AnalysisScope over_conversations(std::vector<int64_t> conversation_ids) const;

  // Checks every parameter in a fixed order; throws the first ApiProblem.
  static AnalysisScope from_query(const QueryMap& query);

  // A canonical decimal integer ("0", or "-"? [1-9][0-9]*, after trimming).
  // A canonical integer beyond 64 bits comes back clamped to the nearest
  // 64-bit bound, so every range check refuses it. Throws "invalid_<field>".
  static int64_t parse_integer(const QueryValue& value, std::string_view field, std::string_view message);
  // Null for an absent or empty value; else a positive integer or "invalid_<field>".
  static std::optional<int64_t> optional_positive_int(const QueryValue& value, std::string_view field);

  const std::optional<int64_t>& conversation_id() const { return conversation_id_; }
  const std::optional<std::chrono::year_month_day>& start_date() const { return start_date_; }
  const std::optional<std::chrono::year_month_day>& end_date() const { return end_date_; }
  const std::optional<std::string>& direction() const { return direction_; }
  const std::optional<std::string>& search() const { return search_; }
  const std::string& content_scope() const { return content_scope_; }
  int64_t limit() const { return limit_; }
  // The chats a scope over several covers; empty for any other scope.
  const std::vector<int64_t>& conversation_set() const { return conversation_set_; }

  bool operator==(const AnalysisScope&) const = default;

 private:
  std::optional<int64_t> conversation_id_;
  std::optional<std::chrono::year_month_day> start_date_;
  std::optional<std::chrono::year_month_day> end_date_;
  std::optional<std::string> direction_;
  std::optional<std::string> search_;
  std::string content_scope_{CONTENT_SCOPE_ALL};
  int64_t limit_ = DEFAULT_ANALYSIS_LIMIT;
  std::vector<int64_t> conversation_set_;
};

// "YYYY-MM-DD", the day key in which scope dates are echoed.
std::string format_day_key(const std::chrono::year_month_day& day);

}  // namespace threadmere

template <>
struct std::hash<threadmere::AnalysisScope> {
  std::size_t operator()(const threadmere::AnalysisScope& scope) const noexcept;  // same fields as ==
};
