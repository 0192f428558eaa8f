/*
 * Fills a page by walking the scope's messages from the cursor, reading the attachments of up to
 * 64 messages at a time and keeping the images. Pictures collect as flat items, and the JSON is
 * built after the scan has closed. Two values carry the outcome to the end: whether a further
 * message with pictures was met, and the last message taken, from which the next cursor is made.
 */
#include "analysis/media_pages.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/attachment_access.h"
#include "analysis/message_pages.h"

namespace threadmere {
namespace {

// Messages whose attachments are read in one go while the page fills.
constexpr size_t MESSAGES_PER_LOOKUP = 64;

struct Item {
  int64_t message_id = 0;
  std::optional<LocalDateTime> date;
  bool is_from_me = false;
  AttachmentRecord record;
};

}  // namespace

JsonValue get_scoped_media_page(ConversationAnalysis& analysis, const AnalysisScope& scope, int64_t page_size,
                                const std::optional<std::string>& cursor) {
  const Archive& archive = analysis.archive();
  const std::optional<ResumePosition> resume = checked_page_start(archive, scope, page_size, cursor);

  std::vector<Item> items;
  std::optional<CanonicalMessage> last_taken;  // the last message whose pictures are on the page
  bool has_more = false;
  {
    // Declared before the scan and so released after it, since the scan is given a view of the ids
    // this order owns.
    const std::shared_ptr<const ScanOrder> order = analysis.scan_order_cache().get(archive, scope);
    MessageScan scan = order->searchable
                           ? MessageScan::of_messages(archive, scope,
                                                      std::span(order->message_ids)
                                                          .subspan(resume ? order->first_after(*resume) : 0))
                           : archive.scan_messages(scope, resume);
    // Messages with attachments, in scan order, waiting for their rows.
    std::vector<CanonicalMessage> pending;
    bool ended = false;
    while (!has_more && !(ended && pending.empty())) {
      while (!ended && pending.size() < MESSAGES_PER_LOOKUP) {
        std::optional<CanonicalMessage> message = scan.next();
        if (!message) {
          ended = true;
        } else if (message->has_attachments) {
          pending.push_back(std::move(*message));
        }
      }
      std::vector<int64_t> ids;
      for (const CanonicalMessage& message : pending) ids.push_back(message.message_id);
      auto records = analysis.attachments().message_attachments(ids);
      for (CanonicalMessage& message : pending) {
        std::vector<Item> pictures;
        for (AttachmentRecord& record : records[message.message_id]) {
          if (record.kind == AttachmentKind::image) {
            pictures.push_back({message.message_id, message.date, message.is_from_me, std::move(record)});
          }
        }
        // Passed over without touching last_taken or has_more, so trailing messages without
        // pictures do not announce an empty page.
        if (pictures.empty()) continue;
        // One more message with pictures tells that another page follows.
        if (!items.empty() && static_cast<int64_t>(items.size() + pictures.size()) > page_size) {
          has_more = true;
          break;
        }
        for (Item& picture : pictures) items.push_back(std::move(picture));
        last_taken = std::move(message);
      }
      // After an early stop this drops messages not yet taken; the next page meets them again, as
      // its cursor stands at last_taken.
      pending.clear();
    }
  }

  JsonValue media = JsonValue::array();
  for (const Item& item : items) {
    JsonValue entry = JsonValue::object();
    entry["message_id"] = item.message_id;
    entry["date"] = item.date ? JsonValue(item.date->to_text()) : JsonValue(nullptr);
    entry["is_from_me"] = item.is_from_me;
    // Named, because items() refers to the object and a temporary could be gone before the loop
    // ran.
    const JsonValue attachment = item.record.to_json();
    for (const auto& [key, value] : attachment.items()) entry[key] = value;
    media.push_back(std::move(entry));
  }
  JsonValue record = JsonValue::object();
  record["schema_version"] = 1;
  record["scope"] = scope_payload(scope, /*with_limit=*/true);
  record["media"] = std::move(media);
  record["next_cursor"] = has_more && last_taken ? JsonValue(cursor_after(*last_taken)) : JsonValue(nullptr);
  return record;
}

}  // namespace threadmere
