/*
 * Parses the include list of a page request and writes the chosen fields into page records that
 * already exist. Reading goes in stages: message extras by id, then reactions and reply quotes by
 * the guids found there, then one sender lookup for message authors and reactors together, and
 * last the attachments. The results gather in PageReadings before write_page_includes touches an
 * entry. Messages, extras, attachment lists and entries are matched by index, so they must keep
 * the same order and length.
 */
#include "analysis/page_includes.h"

#include <string>
#include <unordered_map>

#include "analysis/attachment_access.h"
#include "analysis/message_pages.h"
#include "analysis/message_senders.h"
#include "store/message_extras.h"
#include "store/scope_matcher.h"
#include "text/text_rules.h"

namespace threadmere {
namespace {

// What reply_to shows of the answered message; the text is already cut to REPLY_QUOTE_LENGTH.
struct ReplyQuote {
  int64_t message_id = 0;
  std::string text;
};

// The canonical messages these guids name, as a page shows them; a guid whose
// message is gone, or is no message of the archive, has none.
std::unordered_map<std::string, ReplyQuote> quotes_of(const MessageExtrasReader& reader,
                                                      const std::vector<std::string>& guids) {
  const std::unordered_map<std::string, int64_t> ids = reader.messages_by_guid(guids);
  std::vector<int64_t> message_ids;
  for (const auto& [guid, id] : ids) message_ids.push_back(id);
  const ScopeMatcher whole_archive{AnalysisScope()};
  std::unordered_map<int64_t, std::string> texts;
  for (const CanonicalMessage& message : reader.candidates(message_ids)) {
    // A message the default scope's matcher rejects gets no text here, so the last loop leaves its
    // guid out and the reply shows as null.
    if (!whole_archive.matches(message)) continue;
    const std::string shown = page_message_text(message);
    // Cut by code points, not bytes, so a multi-byte character is never split: a text of 300 code
    // points is quoted by its first 120.
    texts.emplace(message.message_id, std::string(text::first_code_points(shown, REPLY_QUOTE_LENGTH)));
  }
  std::unordered_map<std::string, ReplyQuote> quotes;
  for (const auto& [guid, id] : ids) {
    auto text = texts.find(id);
    if (text != texts.end()) quotes.emplace(guid, ReplyQuote{id, text->second});
  }
  return quotes;
}

// What was read for a page, written into its records in the fixed order.
struct PageReadings {
  // One per message in page order, even when no extras were asked for, because the writer indexes
  // it unconditionally.
  std::vector<MessageExtras> extras;
  std::unordered_map<std::string, std::vector<ReactionEvent>> standing;  // by guid, oldest first
  // Holds message authors and reactors alike. The writer reads it with at(), which throws for a
  // handle that was not looked up.
  std::unordered_map<int64_t, MessageSender> senders;
  std::unordered_map<std::string, ReplyQuote> quotes;  // by the answered message's guid
  JsonValue attachments;                                // a list per message, in page order
};

// Each message's attachment records, in page order; only messages flagged
// with attachments are looked up, the rest get an empty list.
JsonValue page_attachments(ConversationAnalysis& analysis, const std::vector<CanonicalMessage>& messages) {
  std::vector<int64_t> ids;
  for (const CanonicalMessage& message : messages) {
    if (message.has_attachments) ids.push_back(message.message_id);
  }
  std::unordered_map<int64_t, std::vector<AttachmentRecord>> records = analysis.attachments().message_attachments(ids);
  JsonValue lists = JsonValue::array();
  for (const CanonicalMessage& message : messages) {
    JsonValue list = JsonValue::array();
    if (message.has_attachments) {
      if (auto found = records.find(message.message_id); found != records.end()) {
        for (const AttachmentRecord& record : found->second) list.push_back(record.to_json());
      }
    }
    // Pushed for every message, with or without records: the writer picks a list by message index,
    // so leaving one out would shift the later lists onto the wrong messages.
    lists.push_back(std::move(list));
  }
  return lists;
}

// Does no reading, only turns what was gathered into JSON. A field that was asked for is written
// even when there is nothing to show, as null or an empty list; one that was not asked for is left
// out of the entry.
void write_page_includes(const std::vector<CanonicalMessage>& messages, const PageIncludes& includes,
                         const PageReadings& read, JsonValue& entries) {
  const auto& [extras, standing, senders, quotes, attachments] = read;
  for (size_t index = 0; index < messages.size(); ++index) {
    const CanonicalMessage& message = messages[index];
    const MessageExtras& extra = extras[index];
    JsonValue& entry = entries[index];
    if (includes.sender) {
      MessageSender sender;
      // The condition must stay the same as in sender_handles, which decides the handles looked
      // up. Your own messages and those without a handle keep the empty sender and show two nulls.
      if (!message.is_from_me && message.handle_id) sender = senders.at(*message.handle_id);
      entry["sender_address"] = json_or_null(sender.address);
      entry["sender_name"] = json_or_null(sender.name);
    }
    if (includes.replies) {
      // The end iterator stands both for a message that answers nothing and for one whose answered
      // message could not be quoted, so both give null.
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
          // read_and_write adds the reactors' handles to the lookup even when senders were not
          // asked for, so at() finds them here.
          if (!event.reactor.from_me) sender = senders.at(event.reactor.handle_id);
          JsonValue reaction = JsonValue::object();
          reaction["kind"] = reaction_kind_name(event.type.kind);
          reaction["emoji"] = json_or_null(event.emoji);
          reaction["from_me"] = event.reactor.from_me;
          reaction["sender_address"] = json_or_null(sender.address);
          reaction["sender_name"] = json_or_null(sender.name);
          list.push_back(std::move(reaction));
        }
      }
      entry["reactions"] = std::move(list);
    }
    if (includes.attachments) entry["attachments"] = attachments[index];
  }
}

}  // namespace

// The names come from PAGE_INCLUDE_NAMES, so a new row there shows up in the message without a
// change here.
ApiProblem invalid_include() {
  std::string names;
  for (const PageIncludeName& include : PAGE_INCLUDE_NAMES) {
    if (!names.empty()) names += ", ";
    names += include.name;
  }
  return {"invalid_include", "Include must be one or more of " + names + ", separated by commas.", 400};
}

// Each turn handles the text before the next comma, then cuts it off together with the comma. "
// Sender,REPLIES" sets two flags, while "sender," leaves an empty last value that matches no name
// and throws. Only a wholly empty value asks for nothing; a single space throws too.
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

namespace {

// Repeated handles are kept, since the resolver's map holds one entry per id anyway. An empty
// result tells add_page_includes that no sender lookup is needed.
std::vector<int64_t> sender_handles(const std::vector<CanonicalMessage>& messages, const PageIncludes& includes) {
  std::vector<int64_t> handle_ids;
  if (!includes.sender) return handle_ids;
  for (const CanonicalMessage& message : messages) {
    if (!message.is_from_me && message.handle_id) handle_ids.push_back(*message.handle_id);
  }
  return handle_ids;
}

// These three includes share one read of MessageExtras, which needs a reader.
bool extras_asked(const PageIncludes& includes) { return includes.replies || includes.edits || includes.reactions; }

// Where reactions are sought in this database: a few schema reads and seeks,
// kept until the database changes.
std::shared_ptr<const ReactionSeekPlan> seek_plan(ConversationAnalysis& analysis, const Reader& reader) {
  AggregateCache& cache = analysis.aggregate_cache();
  return cache.get_or_compute<ReactionSeekPlan>(cache.make_key("reaction_seek_plan"),
                                                [&] { return read_reaction_seek_plan(reader); });
}

// handle_ids comes in with the message authors and grows by the reactors, so it is taken by value
// and the senders are resolved only after the reactions are read.
void read_and_write(ConversationAnalysis& analysis, const Reader& reader,
                    const std::vector<CanonicalMessage>& messages, const PageIncludes& includes,
                    std::vector<int64_t> handle_ids, JsonValue& entries) {
  const Archive& archive = analysis.archive();
  PageReadings read;
  // Gives the writer an empty record per message when only senders or attachments are asked for;
  // otherwise the read below replaces it.
  read.extras.resize(messages.size());
  if (extras_asked(includes)) {
    const MessageExtrasReader extras_reader(reader);
    std::vector<int64_t> ids;
    ids.reserve(messages.size());
    for (const CanonicalMessage& message : messages) ids.push_back(message.message_id);
    read.extras = extras_reader.extras(ids);
    if (includes.reactions) {
      std::vector<std::string> guids;
      for (const MessageExtras& extra : read.extras) {
        if (extra.guid) guids.push_back(*extra.guid);
      }
      std::unordered_map<std::string, std::vector<ReactionEvent>> aimed;
      for (AimedReaction& reaction : extras_reader.reactions_aimed_at(guids, *seek_plan(analysis, reader))) {
        // Grouped by the guid of the message aimed at, because standing_reactions is given one
        // message's events at a time.
        aimed[reaction.guid].push_back(std::move(reaction.event));
      }
      for (auto& [guid, events] : aimed) {
        std::vector<ReactionEvent>& kept = read.standing[guid] = standing_reactions(events);
        // Only reactions that standing_reactions kept are shown, so only their reactors need a
        // name.
        for (const ReactionEvent& event : kept) {
          if (!event.reactor.from_me) handle_ids.push_back(event.reactor.handle_id);
        }
      }
    }
    if (includes.replies) {
      std::vector<std::string> answered;
      for (const MessageExtras& extra : read.extras) {
        if (extra.reply_to_guid) answered.push_back(*extra.reply_to_guid);
      }
      if (!answered.empty()) read.quotes = quotes_of(extras_reader, answered);
    }
  }
  if (!handle_ids.empty()) read.senders = resolve_message_senders(archive, reader, handle_ids);
  // Goes through the analysis's attachment access, not the reader held here.
  if (includes.attachments) read.attachments = page_attachments(analysis, messages);
  write_page_includes(messages, includes, read, entries);
}

}  // namespace

// Decides whether a reader is needed at all. Attachments asked for alone also take the path
// without one, since page_attachments is not handed a reader.
void add_page_includes(ConversationAnalysis& analysis, const std::vector<CanonicalMessage>& messages,
                       const PageIncludes& includes, JsonValue& entries) {
  if (messages.empty() || includes == PageIncludes()) return;
  std::vector<int64_t> handle_ids = sender_handles(messages, includes);
  // Nothing to read, no reader: senders asked of a page of your own messages.
  if (!extras_asked(includes) && handle_ids.empty()) {
    PageReadings nothing_read;
    nothing_read.extras.resize(messages.size());
    if (includes.attachments) nothing_read.attachments = page_attachments(analysis, messages);
    write_page_includes(messages, includes, nothing_read, entries);
    return;
  }
  with_reader(analysis.archive(), [&](const Reader& reader) {
    read_and_write(analysis, reader, messages, includes, std::move(handle_ids), entries);
  });
}

// Needs no separate path for a page with nothing to read: the reader is already held, and
// read_and_write skips the lookups that have no ids.
void add_page_includes(ConversationAnalysis& analysis, const Reader& reader,
                       const std::vector<CanonicalMessage>& messages, const PageIncludes& includes,
                       JsonValue& entries) {
  if (messages.empty() || includes == PageIncludes()) return;
  read_and_write(analysis, reader, messages, includes, sender_handles(messages, includes), entries);
}

}  // namespace threadmere
