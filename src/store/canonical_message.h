// A CanonicalMessage is one message as every analysis sees it: its cleaned
// display text (from the text column, or the archived body when that is
// blank), its local date, direction, attachment flag and where it came from.
// It carries message text: it lives only as long as its consumer keeps it,
// and no cache ever holds one. A plain value; its holder owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/cocoa_time.h"
#include "store/sqlite_handle.h"

namespace threadmere {

struct CanonicalMessage {
  int64_t message_id = 0;
  SqlValue raw_date;  // the stored message.date, unchanged
  std::string text;   // cleaned; may be empty
  std::optional<LocalDateTime> date;
  bool is_from_me = false;
  std::optional<int64_t> handle_id;
  bool has_attachments = false;
  bool is_reaction = false;
  bool is_system = false;
  std::optional<int64_t> conversation_id;  // only when the scan was asked for it
  std::optional<std::string> service;
  std::optional<std::string> chat_room;
};

// Where a scan resumes: after the message with this raw date and id.
struct ResumePosition {
  std::optional<int64_t> raw_date;
  int64_t message_id = 0;
};

}  // namespace threadmere
