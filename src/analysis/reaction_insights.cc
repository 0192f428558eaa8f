#include "analysis/reaction_insights.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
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
#include "contracts/not_found.h"
#include "store/chat_directory.h"
#include "store/reaction_pass.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

constexpr const char* REACTIONS = "reactions";

using Tally = ReactionTally;

// Everything the pass hands over, one small entry per reaction row, so that a
// million-message archive's rows stay a few megabytes; no text.
class Gathered final : public ReactionPassVisitor {
 public:
  struct Entry {
    int64_t message_id;
    int64_t message_order;  // its stored date when an integer, else 0
    int64_t author_handle;
    int64_t reaction_id;
    int64_t reaction_order;
    int64_t reactor_handle;
    uint32_t part;  // in parts
    ReactionType type;
    bool author_is_me;
    bool reactor_is_me;
  };
  void reaction(const ReactionRow& row, const ReactedMessage& message) override {
    const auto* whole = std::get_if<int64_t>(&message.raw_date);
    entries.push_back({message.message_id, whole ? *whole : 0, message.handle_id.value_or(0), row.reaction_id,
                       row.order_date, row.reactor.handle_id, part_of(row.part), row.type, message.is_from_me,
                       row.reactor.from_me});
  }
  void unsent(bool is_from_me, std::optional<int64_t>) override { ++(is_from_me ? unsent_by_you : unsent_by_them); }

  // The event an entry stands for, as the rules of what stands read it.
  ReactionEvent event_of(const Entry& entry) const {
    return ReactionEvent{.reaction_id = entry.reaction_id, .order_date = entry.reaction_order,
                         .part = parts[entry.part], .reactor = Reactor{entry.reactor_is_me, entry.reactor_handle},
                         .type = entry.type, .emoji = std::nullopt};
  }

  std::vector<Entry> entries;
  std::vector<std::string> parts;  // few: "p:0/", "bp:", a "p:1/" now and then
  int64_t unsent_by_you = 0;
  int64_t unsent_by_them = 0;

 private:
  uint32_t part_of(std::string_view part) {
    for (size_t index = 0; index < parts.size(); ++index) {
      if (parts[index] == part) return static_cast<uint32_t>(index);
    }
    parts.emplace_back(part);
    return static_cast<uint32_t>(parts.size() - 1);
  }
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
  const Gathered::Entry* message = nullptr;  // any entry aimed at it
  Tally reactions;
};

// The smallest chat holding each message, as an archive search names it.
std::vector<std::optional<int64_t>> chats_of(const Archive& archive, const std::vector<int64_t>& message_ids) {
  std::vector<std::optional<int64_t>> chats(message_ids.size());
  if (message_ids.empty()) return chats;
  with_reader(archive, [&](const Reader& reader) {
    ChatDirectory directory(reader);
    for (size_t index = 0; index < message_ids.size(); ++index) {
      chats[index] = directory.first_chat_of(message_ids[index]);
    }
  });
  return chats;
}

// The record with its ten messages' texts left out.
ReactionInsights build_record(const Archive& archive, const AnalysisScope& scope, Gathered& gathered) {
  // Every sender's handle, resolved once: who reacted and who wrote what was reacted to.
  std::vector<int64_t> handle_ids;
  for (const Gathered::Entry& entry : gathered.entries) {
    if (!entry.author_is_me) handle_ids.push_back(entry.author_handle);
    if (!entry.reactor_is_me) handle_ids.push_back(entry.reactor_handle);
  }
  std::sort(handle_ids.begin(), handle_ids.end());
  handle_ids.erase(std::unique(handle_ids.begin(), handle_ids.end()), handle_ids.end());
  const std::unordered_map<int64_t, MessageSender> resolved = resolve_message_senders(archive, handle_ids);
  std::map<SenderKey, SenderTallies> senders;
  SenderTallies& you = senders[SenderKey{true, std::nullopt}];
  std::unordered_map<int64_t, SenderTallies*> by_handle;  // map nodes stay where they are
  for (const int64_t handle_id : handle_ids) {
    const MessageSender& sender = resolved.at(handle_id);
    auto [found, added] = senders.try_emplace(SenderKey{false, sender.address});
    if (added) found->second.name = sender.name;
    by_handle.emplace(handle_id, &found->second);
  }
  const auto sender_of = [&](bool is_from_me, int64_t handle_id) -> SenderTallies& {
    return is_from_me ? you : *by_handle.at(handle_id);
  };

  // Each message's reactions together, then what stands of them.
  const std::vector<Gathered::Entry>& entries = gathered.entries;
  std::vector<uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](uint32_t left, uint32_t right) { return entries[left].message_id < entries[right].message_id; });
  // Most reactions first; equal counts newest first, as a page orders messages.
  const auto more_reacted = [](const ReactedTally& left, const ReactedTally& right) {
    if (left.reactions.count != right.reactions.count) return left.reactions.count > right.reactions.count;
    if (left.message->message_order != right.message->message_order) {
      return left.message->message_order > right.message->message_order;
    }
    return left.message->message_id > right.message->message_id;
  };
  Tally all, given, received;
  int64_t reacted_messages = 0;
  std::vector<ReactedTally> reacted;  // the most reacted so far, most first; TOP_REACTED_MESSAGES at most
  const auto keep_if_top = [&](const ReactedTally& tally) {
    ++reacted_messages;
    if (reacted.size() == TOP_REACTED_MESSAGES && !more_reacted(tally, reacted.back())) return;
    if (reacted.size() == TOP_REACTED_MESSAGES) reacted.pop_back();
    reacted.insert(std::upper_bound(reacted.begin(), reacted.end(), tally, more_reacted), tally);
  };
  const auto count = [&](const Gathered::Entry& message, ReactedTally& tally, ReactionKind kind, bool reactor_is_me,
                         int64_t reactor_handle) {
    all.add(kind);
    tally.reactions.add(kind);
    SenderTallies& author = sender_of(message.author_is_me, message.author_handle);
    SenderTallies& reactor = sender_of(reactor_is_me, reactor_handle);
    reactor.given.add(kind);
    if (&reactor != &author) author.received.add(kind);  // a reaction to your own message is not received
    if (reactor_is_me) given.add(kind);
    if (message.author_is_me && !reactor_is_me) received.add(kind);
  };
  std::vector<ReactionEvent> events;
  for (size_t start = 0; start < order.size();) {
    const Gathered::Entry& message = entries[order[start]];
    size_t end = start + 1;
    while (end < order.size() && entries[order[end]].message_id == message.message_id) ++end;
    ReactedTally tally{&message, {}};
    // Most messages draw one reaction, which stands unless it removes: no events are made for them.
    if (end == start + 1) {
      start = end;
      if (message.type.removes) continue;
      count(message, tally, message.type.kind, message.reactor_is_me, message.reactor_handle);
      keep_if_top(tally);
      continue;
    }
    events.clear();
    for (; start < end; ++start) events.push_back(gathered.event_of(entries[order[start]]));
    const std::vector<ReactionEvent> standing = standing_reactions(events);
    if (standing.empty()) continue;
    for (const ReactionEvent& reaction : standing) {
      count(message, tally, reaction.type.kind, reaction.reactor.from_me, reaction.reactor.handle_id);
    }
    keep_if_top(tally);
  }

  ReactionInsights out;
  out.scope = ScopeEcho::of(scope, /*with_limit=*/false);
  out.reacted_message_count = reacted_messages;
  out.all = all;
  out.given = given;
  out.received = received;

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
  for (const auto& [key, tallies] : ranked) {
    out.senders.push_back({key->address, tallies->name, key->is_from_me, tallies->given, tallies->received});
  }
  out.unsent_by_you = gathered.unsent_by_you;
  out.unsent_by_them = gathered.unsent_by_them;

  std::vector<int64_t> top_message_ids;
  for (const ReactedTally& tally : reacted) top_message_ids.push_back(tally.message->message_id);
  const std::vector<std::optional<int64_t>> chats = chats_of(archive, top_message_ids);
  // Their dates as a page shows them, read again: the pass keeps none.
  std::unordered_map<int64_t, std::string> dates;
  {
    MessageScan scan = MessageScan::of_messages(archive, AnalysisScope(), top_message_ids);
    CanonicalMessage read;
    while (scan.next(read)) {
      if (read.date) dates.emplace(read.message_id, read.date->to_text());
    }
  }
  for (size_t index = 0; index < reacted.size(); ++index) {
    const Gathered::Entry& message = *reacted[index].message;
    const auto date = dates.find(message.message_id);
    out.top_messages.push_back({.message_id = message.message_id,
                                .conversation_id = chats[index],
                                .date = date != dates.end() ? std::optional<std::string>(date->second) : std::nullopt,
                                .is_from_me = message.author_is_me,
                                .reactions = reacted[index].reactions,
                                .text = std::nullopt});
  }
  return out;
}

// The texts of the record's ten messages, as a page shows them, cut short.
void fill_texts(const Archive& archive, std::vector<ReactedMessageSummary>& top_messages) {
  if (top_messages.empty()) return;
  std::vector<int64_t> message_ids;
  for (const ReactedMessageSummary& summary : top_messages) message_ids.push_back(summary.message_id);
  std::unordered_map<int64_t, std::string> texts;
  MessageScan scan = MessageScan::of_messages(archive, AnalysisScope(), message_ids);
  CanonicalMessage message;
  while (scan.next(message)) {
    const std::string shown = page_message_text(message);
    texts.emplace(message.message_id, std::string(text::first_code_points(shown, REPLY_QUOTE_LENGTH)));
  }
  for (ReactedMessageSummary& summary : top_messages) {
    const auto found = texts.find(summary.message_id);
    if (found != texts.end()) summary.text = found->second;
  }
}

}  // namespace

ReactionInsights get_reaction_insights(ConversationAnalysis& analysis, const AnalysisScope& scope) {
  AggregateCache& cache = analysis.aggregate_cache();
  const CacheKey key = cache.make_key(REACTIONS, AggregateCache::scope_filter_identity(scope));
  const Archive& archive = analysis.archive();
  ReactionInsights insights = *cache.get_or_compute<ReactionInsights>(key, [&] {
    if (scope.conversation_id() && !archive.conversation_exists(*scope.conversation_id())) {
      throw NotFound(NotFound::Kind::conversation);
    }
    Gathered gathered;
    run_reaction_pass(archive, scope, gathered);
    return build_record(archive, scope, gathered);
  });
  fill_texts(archive, insights.top_messages);
  return insights;
}

}  // namespace threadmere
