// PageIncludes says what a page of messages adds to each message on request,
// from the query's comma-separated include: "sender" names who sent it,
// "reactions" lists the reactions standing on it, "replies" quotes the
// message it answers, "edits" says whether it was edited, "attachments" lists
// what it carries (attachment_access.h). Each value is one
// flag and one row of PAGE_INCLUDE_NAMES. Without any, a page is as it always
// was. What is added carries message text and names: it belongs to the
// request that asked and is never cached. Any thread may add includes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "analysis/conversation_analysis.h"
#include "contracts/api_problem.h"
#include "contracts/json_text.h"
#include "store/archive.h"
#include "store/canonical_message.h"

namespace threadmere {

struct PageIncludes {
  bool sender = false;     // sender_address, sender_name (both null for your own messages)
  bool replies = false;    // reply_to: {message_id, text} or null
  bool edits = false;      // edited
  bool reactions = false;  // reactions: [{kind, emoji, from_me, sender_address, sender_name}], oldest first
  bool attachments = false;  // attachments: [AttachmentRecord], empty for a message without any
  bool operator==(const PageIncludes&) const = default;
};

struct PageIncludeName {
  std::string_view name;
  bool PageIncludes::*flag;
};
// The accepted values, in the order the problem message lists them.
inline constexpr PageIncludeName PAGE_INCLUDE_NAMES[] = {
    {"sender", &PageIncludes::sender},
    {"reactions", &PageIncludes::reactions},
    {"replies", &PageIncludes::replies},
    {"edits", &PageIncludes::edits},
    {"attachments", &PageIncludes::attachments},
};

// How much of the answered message a reply quotes, in code points.
inline constexpr size_t REPLY_QUOTE_LENGTH = 120;

// "invalid_include", 400, naming the accepted values.
ApiProblem invalid_include();

// An empty value asks for nothing; otherwise each comma-separated value,
// trimmed and lower-cased, must be one of PAGE_INCLUDE_NAMES (repeats are
// allowed) or "invalid_include" is thrown.
PageIncludes parse_page_includes(std::string_view value);

// Adds the asked-for fields to entries[i], the page record of messages[i], in
// the order sender, reply_to, edited, reactions, attachments. Reads what it needs on one
// reader of its own; how reactions are sought in the database is kept in the
// analysis's aggregate cache. Throws what the store throws.
void add_page_includes(ConversationAnalysis& analysis, const std::vector<CanonicalMessage>& messages,
                       const PageIncludes& includes, JsonValue& entries);
// The same on a reader the caller holds (the one the page's messages were read on).
void add_page_includes(ConversationAnalysis& analysis, const Reader& reader,
                       const std::vector<CanonicalMessage>& messages, const PageIncludes& includes,
                       JsonValue& entries);

}  // namespace threadmere
