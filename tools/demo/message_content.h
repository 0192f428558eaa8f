// A ContentComposer says what one planned message holds: its text, whether
// an attachment sits in it, and the columns that follow from its kind (a
// reaction's target and range, a group event's item type, a send effect).
// Text is composed again from the record's seed each time it is needed, so a
// reaction quotes exactly the text of the message it answers.
//
// The composer borrows the plan. compose() must see the records in plan
// order: a group's last rename is the one that gave it its current name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/archive_plan.h"
#include "demo/random.h"

namespace threadmere::demo {

// The columns that follow from what kind of message a record is. Reused from
// row to row to spare the allocations.
struct MessageContent {
  std::string text;  // the body; U+FFFC stands where an attachment sits
  bool has_text = false;
  bool has_attachment = false;
  int64_t item_type = 0, group_action = 0, other_handle = 0;
  int64_t association_type = 0, range_length = 0;
  std::string associated_guid;
  std::optional<std::string_view> reaction_emoji;  // an emoji reaction's emoji
  std::string group_title;
  std::optional<std::string_view> effect;
};

class ContentComposer {
 public:
  explicit ContentComposer(const ArchivePlan& plan);

  // Fills content for record; style is the record's own stream of draws.
  void compose(const MessageRecord& record, bool from_me, Rng& style, MessageContent& content);

  // UTF-16 length of a message's whole body, as a thread part spans it.
  int64_t body_length(const MessageRecord& record);

 private:
  void compose_body(const MessageRecord& record, std::string& out) const;
  void quoted_text(const MessageRecord& target, std::string& out) const;

  const ArchivePlan& plan_;
  std::vector<uint32_t> renames_left_;  // by chat
  std::string scratch_;
};

}  // namespace threadmere::demo
