// A LegacyMessageRow is one row of the older API's message list, typed: the
// message, its direction and attachment flag, and the chat context (contact
// label, group flag, participant count, chat name) read for it. The JSON
// record, the CSV line and every legacy statistic are made from it, so a
// large list is written straight to text without a tree of JSON values. It
// carries message text: it lives only within the request that read it.
// A plain value; the writers are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json_text.h"
#include "sentiment/sentiment_analyzer.h"
#include "store/cocoa_time.h"

namespace threadmere {

inline constexpr std::string_view ATTACHMENT_PLACEHOLDER = "[Attachment or Reaction]";

struct LegacyMessageRow {
  int64_t message_id = 0;
  std::string text;  // the cleaned text, or ATTACHMENT_PLACEHOLDER when it is empty
  std::optional<LocalDateTime> date;
  std::optional<int64_t> handle_id;  // the sender's, as stored; read for contact
  bool is_from_me = false;
  bool has_attachments = false;
  std::string contact;
  std::optional<std::string> service;
  std::optional<std::string> chat_room;
  bool is_group_chat = false;
  int64_t participant_count = 1;
  std::string chat_name;

  std::string_view conversation_type() const { return is_group_chat ? "group" : "individual"; }
  // Text other than the placeholder: what tone, lengths and words look at.
  bool has_scorable_text() const { return !text.empty() && text != ATTACHMENT_PLACEHOLDER; }
  // The twelve fields in their published order.
  JsonValue to_json() const;
};

// The record as to_json_text(row.to_json()) writes it. Throws JsonWriteError.
void append_legacy_row_json(std::string& out, const LegacyMessageRow& row);
// The same with a thirteenth field, "sentiment": the four scores, or null.
void append_legacy_row_json(std::string& out, const LegacyMessageRow& row,
                            const std::optional<SentimentScores>& sentiment);

// {"compound", "positive", "negative", "neutral"}, the order of a row's tone.
JsonValue tone_scores_json(const SentimentScores& scores);

}  // namespace threadmere
