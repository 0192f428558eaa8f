// The body-free description of one conversation that the list and the
// single-conversation analyses show: names, participants, latest activity,
// counts. Holds no message text. A plain value; its holder owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json_text.h"

namespace threadmere {

inline constexpr int64_t GROUP_CHAT_STYLE = 43;

struct ConversationRecord {
  int64_t conversation_id = 0;
  std::string display_name;
  std::string display_name_source;  // chat_display_name, participant_names, participant_addresses, unknown
  bool is_group = false;
  std::vector<std::string> participants;
  std::string participant_summary;
  std::optional<std::string> latest_message_date;
  int64_t message_count = 0;
  bool message_count_is_estimate = false;

  // Fields in record order, capabilities last.
  JsonValue to_json() const;
};

}  // namespace threadmere
