#include "analysis/page_includes.h"

#include <string>
#include <unordered_map>

#include "analysis/message_pages.h"
#include "analysis/message_senders.h"
#include "store/message_extras.h"
#include "store/message_scan.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

struct ReplyQuote {
  int64_t message_id = 0;
  std::string text;
};

// The canonical messages these guids name, as a page shows them; a guid whose
// message is gone, or is no canonical message, has none.
std::unordered_map<std::string, ReplyQuote> quotes_of(const Archive& archive, const std::vector<std::string>& guids) {
  const std::unordered_map<std::string, int64_t> ids =
      with_reader(archive, [&](const Reader& reader) { return find_messages_by_guid(reader, guids); });
  std::vector<int64_t> message_ids;
  for (const auto& [guid, id] : ids) message_ids.push_back(id);
  std::unordered_map<int64_t, std::string> texts;
  MessageScan scan = MessageScan::of_messages(archive, AnalysisScope(), message_ids);
  CanonicalMessage message;
  while (scan.next(message)) {
    const std::string shown = page_message_text(message);
    texts.emplace(message.message_id, std::string(text::first_code_points(shown, REPLY_QUOTE_LENGTH)));
  }
  std::unordered_map<std::string, ReplyQuote> quotes;
  for (const auto& [guid, id] : ids) {
    auto text = texts.find(id);
    if (text != texts.end()) quotes.emplace(guid, ReplyQuote{id, text->second});
  }
  return quotes;
}

}  // namespace

ApiProblem invalid_include() {
  std::string names;
  for (const PageIncludeName& include : PAGE_INCLUDE_NAMES) {
    if (!names.empty()) names += ", ";
    names += include.name;
  }
  return {"invalid_include", "Include must be one or more of " + names + ", separated by commas.", 400};
}

PageIncludes parse_page_includes(std::string_view value) {
  PageIncludes includes;
  if (value.empty()) return includes;
  while (true) {
    const size_t comma = value.find(',');
    const std::string name = text::to_lower(text::trim(value.substr(0, comma)));
    bool known = false;
    for (const PageIncludeName& include : PAGE_INCLUDE_NAMES) {
      if (name == include.name) {
        includes.*include.flag = true;
        known = true;
      }
    }
    if (!known) throw invalid_include();
    if (comma == std::string_view::npos) return includes;
    value.remove_prefix(comma + 1);
  }
}

void add_page_includes(const Archive& archive, const std::vector<CanonicalMessage>& messages,
                       const PageIncludes& includes, JsonValue& entries) {
  if (messages.empty() || includes == PageIncludes()) return;
  std::vector<MessageExtras> extras(messages.size());
  std::unordered_map<std::string, std::vector<ReactionEvent>> aimed;
  if (includes.replies || includes.edits || includes.reactions) {
    std::vector<int64_t> ids;
    ids.reserve(messages.size());
    for (const CanonicalMessage& message : messages) ids.push_back(message.message_id);
    with_reader(archive, [&](const Reader& reader) {
      extras = read_message_extras(reader, ids);
      if (!includes.reactions) return;
      std::vector<std::string> guids;
      for (const MessageExtras& extra : extras) {
        if (extra.guid) guids.push_back(*extra.guid);
      }
      for (AimedReaction& reaction : read_reactions_aimed_at(reader, guids)) {
        aimed[reaction.guid].push_back(std::move(reaction.event));
      }
    });
  }

  std::unordered_map<std::string, std::vector<ReactionEvent>> standing;
  std::vector<int64_t> handle_ids;
  if (includes.sender) {
    for (const CanonicalMessage& message : messages) {
      if (!message.is_from_me && message.handle_id) handle_ids.push_back(*message.handle_id);
    }
  }
  for (auto& [guid, events] : aimed) {
    std::vector<ReactionEvent>& kept = standing[guid] = standing_reactions(events);
    for (const ReactionEvent& event : kept) {
      if (!event.reactor.from_me) handle_ids.push_back(event.reactor.handle_id);
    }
  }
  std::unordered_map<int64_t, MessageSender> senders;
  if (!handle_ids.empty()) senders = resolve_message_senders(archive, handle_ids);

  std::unordered_map<std::string, ReplyQuote> quotes;
  if (includes.replies) {
    std::vector<std::string> answered;
    for (const MessageExtras& extra : extras) {
      if (extra.reply_to_guid) answered.push_back(*extra.reply_to_guid);
    }
    if (!answered.empty()) quotes = quotes_of(archive, answered);
  }

  for (size_t index = 0; index < messages.size(); ++index) {
    const CanonicalMessage& message = messages[index];
    const MessageExtras& extra = extras[index];
    JsonValue& entry = entries[index];
    if (includes.sender) {
      MessageSender sender;
      if (!message.is_from_me && message.handle_id) sender = senders.at(*message.handle_id);
      entry["sender_address"] = optional_text(sender.address);
      entry["sender_name"] = optional_text(sender.name);
    }
    if (includes.replies) {
      const auto quote = extra.reply_to_guid ? quotes.find(*extra.reply_to_guid) : quotes.end();
      if (quote == quotes.end()) {
        entry["reply_to"] = nullptr;
      } else {
        JsonValue reply = JsonValue::object();
        reply["message_id"] = quote->second.message_id;
        reply["text"] = quote->second.text;
        entry["reply_to"] = std::move(reply);
      }
    }
    if (includes.edits) entry["edited"] = extra.edited;
    if (includes.reactions) {
      JsonValue list = JsonValue::array();
      const auto kept = extra.guid ? standing.find(*extra.guid) : standing.end();
      if (kept != standing.end()) {
        for (const ReactionEvent& event : kept->second) {
          MessageSender sender;
          if (!event.reactor.from_me) sender = senders.at(event.reactor.handle_id);
          JsonValue reaction = JsonValue::object();
          reaction["kind"] = reaction_kind_name(event.type.kind);
          reaction["emoji"] = optional_text(event.emoji);
          reaction["from_me"] = event.reactor.from_me;
          reaction["sender_address"] = optional_text(sender.address);
          reaction["sender_name"] = optional_text(sender.name);
          list.push_back(std::move(reaction));
        }
      }
      entry["reactions"] = std::move(list);
    }
  }
}

}  // namespace threadmere
