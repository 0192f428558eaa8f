/*
 * Turns planned records into the text and column values of message rows. The constructor counts
 * the renames of each chat; compose() then resets the caller's MessageContent and fills it
 * according to the record's kind, drawing from the style stream where a choice is open. A reaction
 * looks its target up in the plan and quotes the body rebuilt from that target's seed. compose()
 * and body_length() share one scratch string and compose() counts renames down, so two threads
 * cannot use one composer at once.
 */
#include "demo/message_content.h"

#include "demo/text.h"
#include "demo/vocabulary.h"

namespace threadmere::demo {
namespace {

// By reaction kind (archive_plan.h); an emoji reaction names its emoji after the verb.
inline constexpr std::string_view REACTION_VERBS[] = {
    "Loved", "Liked", "Disliked", "Laughed at", "Emphasized", "Questioned", "Reacted", "Reacted with a sticker to",
};
// Indexed by the same kinds as REACTION_VERBS, so both tables must keep the same length and order.
inline constexpr std::string_view REACTION_REMOVALS[] = {
    "Removed a heart from", "Removed a like from",         "Removed a dislike from",
    "Removed a laugh from", "Removed an exclamation from", "Removed a question mark from",
    "Removed",              "Removed a sticker from",
};
inline constexpr std::string_view REACTION_EMOJIS[] = {
    "\U0001F389", "\U0001F525", "\U0001F64F", "\U0001F60D", "\U0001F622", "\U0001F440", "\U0001F973", "\U0001F44F",
};
inline constexpr std::string_view SEND_EFFECTS[] = {
    "com.apple.MobileSMS.expressivesend.impact",   "com.apple.MobileSMS.expressivesend.loud",
    "com.apple.MobileSMS.expressivesend.gentle",   "com.apple.messages.effect.CKConfettiEffect",
    "com.apple.messages.effect.CKFireworksEffect", "com.apple.messages.effect.CKHeartEffect",
};

}  // namespace

ContentComposer::ContentComposer(const ArchivePlan& plan) : plan_(plan), renames_left_(plan.chats.size(), 0) {
  for (const auto& record : plan_.records) {
    if (record.kind == Kind::Rename) ++renames_left_[record.chat];
  }
}

void ContentComposer::compose(const MessageRecord& record, bool from_me, Rng& style, MessageContent& content) {
  const ChatPlan& chat = plan_.chats[record.chat];
  // content still holds the previous row's values. Each field is reset before the switch, whose
  // cases set just what their kind needs; a field added to the struct needs its reset here too.
  content.text.clear();
  content.has_text = content.has_attachment = false;
  content.item_type = content.group_action = content.other_handle = 0;
  content.association_type = content.range_length = 0;
  content.associated_guid.clear();
  content.reaction_emoji.reset();
  content.group_title.clear();
  content.effect.reset();
  switch (record.kind) {
    case Kind::Text:
      compose_body(record, content.text);
      content.has_text = true;
      if (from_me && record.tone == Tone::Positive && style.per_mille(20)) {
        content.effect = style.pick(Phrases(SEND_EFFECTS));
      }
      break;
    case Kind::Caption:
      compose_body(record, scratch_);
      content.text.assign(OBJECT_REPLACEMENT).append(scratch_);
      content.has_text = content.has_attachment = true;
      break;
    case Kind::Attachment:
    case Kind::Audio:
      content.text.assign(OBJECT_REPLACEMENT);
      content.has_text = content.has_attachment = true;
      break;
    case Kind::Reaction: {
      const MessageRecord& target = plan_.record_of_serial(record.target_serial);
      content.has_text = true;
      content.associated_guid.assign("p:0/").append(plan_.message_guid(record.target_serial).view());
      if (record.reaction == REACTION_PLACED_STICKER) {
        // The sticker is an attachment laid on the bubble; its text is the attachment's placeholder.
        content.text.assign(OBJECT_REPLACEMENT);
        content.has_attachment = true;
        content.association_type = 1000;
        content.range_length = 1;
        break;
      }
      quoted_text(target, scratch_);
      // Splits the stored value into placed or removed and the kind, which picks the wording here
      // and the type below. Kind 3 gives "Laughed at" and 2003, its removal "Removed a laugh from"
      // and 3003.
      const bool removed = record.reaction >= REACTION_REMOVED;
      const int reaction = record.reaction % REACTION_REMOVED;
      content.text.assign(removed ? REACTION_REMOVALS[reaction] : REACTION_VERBS[reaction]);
      if (reaction == REACTION_EMOJI) {
        // Drawn by sender and message, so that taking an emoji back names the one placed.
        Rng revision(mix64((uint64_t{record.target_serial} << 32 | record.sender) ^ REVISION_SALT));
        content.reaction_emoji = revision.pick(Phrases(REACTION_EMOJIS));
        content.text.append(" ").append(*content.reaction_emoji).append(removed ? " from" : " to");
      }
      if (target.kind == Kind::Attachment) {
        content.text.append(" ").append(scratch_);
      } else {
        content.text.append(" \u201C").append(scratch_).append("\u201D");
      }
      content.association_type = (removed ? 3000 : 2000) + reaction;
      // Counted in UTF-16 units, not bytes: two ASCII letters and an emoji beyond U+FFFF make 4.
      content.range_length = target.kind == Kind::Attachment ? 1 : utf16_length(scratch_);
      break;
    }
    case Kind::Rename:
      // The decrement stands first in the condition below, so it runs for each rename whether or
      // not the chat has a name. Compose a rename just once: with three of them the counter goes
      // 2, 1, 0, and the third takes the display name.
      content.item_type = 2;
      // The last rename gave the group the name it still has.
      if (--renames_left_[record.chat] == 0 && chat.display_name && !chat.display_name->empty()) {
        content.group_title = *chat.display_name;
      } else {
        content.group_title = style.pick(Phrases(GROUP_NAMES));
      }
      break;
    case Kind::MemberAdded:
    case Kind::MemberRemoved:
      content.item_type = 1;
      content.group_action = record.kind == Kind::MemberAdded ? 0 : 1;
      // Handles are numbered from 1 here, as 0 means none. The draw needs a chat with at least one
      // participant.
      content.other_handle = chat.participants[style.below(chat.participants.size())] + 1;
      break;
    case Kind::MemberLeft:
      content.item_type = 3;
      break;
  }
}

// Must agree with the bodies compose() builds: one unit for a lone placeholder, and one more than
// the text for a caption, so 12 units of text give 13. Overwrites scratch_.
int64_t ContentComposer::body_length(const MessageRecord& record) {
  if (record.kind == Kind::Attachment || record.kind == Kind::Audio) return 1;
  compose_body(record, scratch_);
  return utf16_length(scratch_) + (record.kind == Kind::Caption ? 1 : 0);
}

// The text a reaction quotes, or an attachment's placeholder.
void ContentComposer::quoted_text(const MessageRecord& target, std::string& out) const {
  // compose() leaves out the quotation marks for this same kind, so the two tests must stay alike.
  if (target.kind == Kind::Attachment) {
    out = "an image";
    return;
  }
  compose_body(target, out);
}

void ContentComposer::compose_body(const MessageRecord& record, std::string& out) const {
  const ChatPlan& chat = plan_.chats[record.chat];
  // Short-code chats use the seed alone; the record's tone and the chat's language do not affect
  // their text.
  if (chat.kind == ChatKind::ShortCode) {
    compose_automated_text(record.text_seed, out);
  } else {
    compose_text(record.text_seed, record.tone, chat.language, out);
  }
}

}  // namespace threadmere::demo
