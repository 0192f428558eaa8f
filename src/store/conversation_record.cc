/*
 * Builds the JSON object for one conversation, adding its keys in a fixed order.
 */
#include "store/conversation_record.h"

namespace threadmere {

JsonValue ConversationRecord::to_json() const {
  JsonValue record = JsonValue::object();
  record["conversation_id"] = conversation_id;
  record["display_name"] = display_name;
  record["display_name_source"] = display_name_source;
  record["is_group"] = is_group;
  record["participants"] = participants;
  record["participant_summary"] = participant_summary;
  // The key is written even without a date, so a reader finds the same keys in every record.
  record["latest_message_date"] = json_or_null(latest_message_date);
  record["message_count"] = message_count;
  record["message_count_is_estimate"] = message_count_is_estimate;
  JsonValue capabilities = JsonValue::object();
  // These are constants: each is true whatever the record holds, even with no messages.
  for (const char* capability : {"quick_take", "activity", "language", "messages"}) capabilities[capability] = true;
  record["capabilities"] = std::move(capabilities);
  return record;
}

}  // namespace threadmere
