#include "analysis/reaction_insights.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/insights.h"
#include "analysis/message_pages.h"
#include "analysis/message_senders.h"
#include "analysis/page_includes.h"
#include "contracts/api_problem.h"
#include "store/reaction_pass.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

constexpr const char* REACTIONS = "reactions";

struct Tally {
  int64_t count = 0;
  std::array<int64_t, REACTION_KIND_COUNT> by_kind{};
  void add(ReactionKind kind) {
    ++count;
    ++by_kind[static_cast<size_t>(kind)];
  }
};

// Everything the pass hands over; no text but emoji.
class Gathered final : public ReactionPassVisitor {
 public:
  void reaction(const ReactionEvent& event, const ReactedMessage& message) override {
    messages.try_emplace(message.message_id, message);
    events.emplace_back(message.message_id, event);
  }
  void unsent(bool is_from_me, std::optional<int64_t>) override { ++(is_from_me ? unsent_by_you : unsent_by_them); }

  std::unordered_map<int64_t, ReactedMessage> messages;
  std::vector<std::pair<int64_t, ReactionEvent>> events;  // by the id of the message aimed at
  int64_t unsent_by_you = 0;
  int64_t unsent_by_them = 0;
};

// Who a sender is in the record: you, someone at an address, or someone
// whose handle names no address (all of them one entry, as in the insights).
struct SenderKey {
  bool is_from_me = false;
  std::optional<std::string> address;
  auto operator<=>(const SenderKey&) const = default;
};

struct SenderTallies {
  std::optional<std::string> name;
  Tally given;
  Tally received;
};

struct ReactedTally {
  const ReactedMessage* message = nullptr;
  Tally reactions;
};

int64_t order_date_of(const SqlValue& raw_date) {
  const auto* whole = std::get_if<int64_t>(&raw_date);
  return whole ? *whole : 0;
}

JsonValue kinds_record(const std::array<int64_t, REACTION_KIND_COUNT>& by_kind) {
  JsonValue kinds = JsonValue::object();
  for (size_t index = 0; index < REACTION_KIND_COUNT; ++index) kinds[std::string(REACTION_KIND_NAMES[index])] = by_kind[index];
  return kinds;
}

JsonValue tally_record(const Tally& tally) {
  JsonValue record = JsonValue::object();
  record["count"] = tally.count;
  record["by_kind"] = kinds_record(tally.by_kind);
  return record;
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

// The record with its ten messages' texts left null, and those messages' ids.
struct ReactionInsightsRecord {
  JsonValue record;
  std::vector<int64_t> top_message_ids;
};

// The smallest chat holding each message, as an archive search names it.
std::vector<std::optional<int64_t>> chats_of(const Archive& archive, const std::vector<int64_t>& message_ids) {
  std::vector<std::optional<int64_t>> chats(message_ids.size());
  if (message_ids.empty()) return chats;
  with_reader(archive, [&](const Reader& reader) {
    Statement smallest(reader.connection(), "SELECT MIN(chat_id) FROM chat_message_join WHERE message_id = ?");
    for (size_t index = 0; index < message_ids.size(); ++index) {
      smallest.reset();
      smallest.bind(1, message_ids[index]);
      if (smallest.step()) chats[index] = smallest.optional_integer(0);
    }
  });
  return chats;
}

ReactionInsightsRecord build_record(const Archive& archive, const AnalysisScope& scope, Gathered& gathered) {
  // Every sender's handle, resolved once: who reacted and who wrote what was reacted to.
  std::vector<int64_t> handle_ids;
  for (const auto& [id, event] : gathered.events) {
    if (!event.reactor.from_me) handle_ids.push_back(event.reactor.handle_id);
  }
  for (const auto& [id, message] : gathered.messages) {
    if (!message.is_from_me) handle_ids.push_back(message.handle_id.value_or(0));
  }
  std::sort(handle_ids.begin(), handle_ids.end());
  handle_ids.erase(std::unique(handle_ids.begin(), handle_ids.end()), handle_ids.end());
  const std::unordered_map<int64_t, MessageSender> resolved = resolve_message_senders(archive, handle_ids);
  std::map<SenderKey, SenderTallies> senders;
  const auto sender_of = [&](bool is_from_me, int64_t handle_id) -> std::pair<const SenderKey, SenderTallies>& {
    if (is_from_me) return *senders.try_emplace(SenderKey{true, std::nullopt}).first;
    const MessageSender& sender = resolved.at(handle_id);
    auto [found, added] = senders.try_emplace(SenderKey{false, sender.address});
    if (added) found->second.name = sender.name;
    return *found;
  };

  // Each message's events together, then what stands of them.
  std::stable_sort(gathered.events.begin(), gathered.events.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  Tally all, given, received;
  std::vector<ReactedTally> reacted;
  std::vector<ReactionEvent> events;
  for (size_t start = 0; start < gathered.events.size();) {
    const int64_t message_id = gathered.events[start].first;
    size_t end = start;
    events.clear();
    while (end < gathered.events.size() && gathered.events[end].first == message_id) {
      events.push_back(gathered.events[end++].second);
    }
    start = end;
    const std::vector<ReactionEvent> standing = standing_reactions(events);
    if (standing.empty()) continue;
    const ReactedMessage& message = gathered.messages.at(message_id);
    auto& author = sender_of(message.is_from_me, message.handle_id.value_or(0));
    ReactedTally& tally = reacted.emplace_back(ReactedTally{&message, {}});
    for (const ReactionEvent& reaction : standing) {
      const ReactionKind kind = reaction.type.kind;
      all.add(kind);
      tally.reactions.add(kind);
      auto& reactor = sender_of(reaction.reactor.from_me, reaction.reactor.handle_id);
      reactor.second.given.add(kind);
      if (&reactor != &author) author.second.received.add(kind);  // a reaction to your own message is not received
      if (reaction.reactor.from_me) given.add(kind);
      if (message.is_from_me && !reaction.reactor.from_me) received.add(kind);
    }
  }

  // Most reactions first; equal counts newest first, as a page orders messages.
  const auto more_reacted = [](const ReactedTally& left, const ReactedTally& right) {
    if (left.reactions.count != right.reactions.count) return left.reactions.count > right.reactions.count;
    const int64_t left_date = order_date_of(left.message->raw_date);
    const int64_t right_date = order_date_of(right.message->raw_date);
    if (left_date != right_date) return left_date > right_date;
    return left.message->message_id > right.message->message_id;
  };
  const auto reacted_messages = static_cast<int64_t>(reacted.size());
  const size_t top_count = std::min(reacted.size(), TOP_REACTED_MESSAGES);
  std::partial_sort(reacted.begin(), reacted.begin() + static_cast<std::ptrdiff_t>(top_count), reacted.end(),
                    more_reacted);
  reacted.resize(top_count);

  ReactionInsightsRecord out;
  JsonValue& record = out.record = JsonValue::object();
  record["schema_version"] = 1;
  record["scope"] = scope_payload(scope, /*with_limit=*/false);
  record["reaction_count"] = all.count;
  record["reacted_message_count"] = reacted_messages;
  record["by_kind"] = kinds_record(all.by_kind);
  record["given"] = tally_record(given);
  record["received"] = tally_record(received);

  std::vector<std::pair<const SenderKey*, const SenderTallies*>> ranked;
  for (const auto& [key, tallies] : senders) {
    if (tallies.given.count > 0 || tallies.received.count > 0) ranked.emplace_back(&key, &tallies);
  }
  // Who reacts most first, then whose messages draw most; yours before an
  // unknown sender's, addresses in order, no address last.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& left, const auto& right) {
    if (left.second->given.count != right.second->given.count) {
      return left.second->given.count > right.second->given.count;
    }
    if (left.second->received.count != right.second->received.count) {
      return left.second->received.count > right.second->received.count;
    }
    if (left.first->is_from_me != right.first->is_from_me) return left.first->is_from_me;
    if (left.first->address.has_value() != right.first->address.has_value()) return left.first->address.has_value();
    return left.first->address < right.first->address;
  });
  if (ranked.size() > MAX_INSIGHT_SENDERS) ranked.resize(MAX_INSIGHT_SENDERS);
  JsonValue sender_rows = JsonValue::array();
  for (const auto& [key, tallies] : ranked) {
    JsonValue row = JsonValue::object();
    row["address"] = optional_text(key->address);
    row["name"] = optional_text(tallies->name);
    row["is_from_me"] = key->is_from_me;
    row["given"] = tally_record(tallies->given);
    row["received"] = tally_record(tallies->received);
    sender_rows.push_back(std::move(row));
  }
  record["senders"] = std::move(sender_rows);

  JsonValue unsent = JsonValue::object();
  unsent["by_you"] = gathered.unsent_by_you;
  unsent["by_them"] = gathered.unsent_by_them;
  record["unsent"] = std::move(unsent);

  for (const ReactedTally& tally : reacted) out.top_message_ids.push_back(tally.message->message_id);
  const std::vector<std::optional<int64_t>> chats = chats_of(archive, out.top_message_ids);
  JsonValue top = JsonValue::array();
  for (size_t index = 0; index < reacted.size(); ++index) {
    const ReactedMessage& message = *reacted[index].message;
    const std::optional<LocalDateTime> date = convert_cocoa_date(message.raw_date);
    JsonValue entry = JsonValue::object();
    entry["message_id"] = message.message_id;
    entry["conversation_id"] = chats[index] ? JsonValue(*chats[index]) : JsonValue(nullptr);
    entry["date"] = date ? JsonValue(date->to_text()) : JsonValue(nullptr);
    entry["is_from_me"] = message.is_from_me;
    entry["reaction_count"] = reacted[index].reactions.count;
    entry["by_kind"] = kinds_record(reacted[index].reactions.by_kind);
    entry["text"] = nullptr;  // read for each answer: the cache holds no text
    top.push_back(std::move(entry));
  }
  record["top_messages"] = std::move(top);
  return out;
}

// The texts of the record's ten messages, as a page shows them, cut short.
void fill_texts(const Archive& archive, const std::vector<int64_t>& message_ids, JsonValue& record) {
  if (message_ids.empty()) return;
  std::unordered_map<int64_t, std::string> texts;
  MessageScan scan = MessageScan::of_messages(archive, AnalysisScope(), message_ids);
  CanonicalMessage message;
  while (scan.next(message)) {
    const std::string shown = page_message_text(message);
    texts.emplace(message.message_id, std::string(text::first_code_points(shown, REPLY_QUOTE_LENGTH)));
  }
  for (JsonValue& entry : record["top_messages"]) {
    const auto found = texts.find(entry["message_id"].get<int64_t>());
    if (found != texts.end()) entry["text"] = found->second;
  }
}

}  // namespace

JsonValue get_reaction_insights(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key(REACTIONS, AggregateCache::scope_filter_identity(scope));
  const Archive& archive = analysis.archive();
  const std::shared_ptr<const ReactionInsightsRecord> cached =
      cache.get_or_compute<ReactionInsightsRecord>(key, [&] {
        if (scope.conversation_id() && !archive.conversation_exists(*scope.conversation_id())) {
          throw conversation_not_found();
        }
        Gathered gathered;
        run_reaction_pass(archive, scope, gathered);
        return build_record(archive, scope, gathered);
      });
  JsonValue record = cached->record;
  fill_texts(archive, cached->top_message_ids, record);
  return record;
}

}  // namespace threadmere
