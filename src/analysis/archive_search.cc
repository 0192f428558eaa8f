#include "analysis/archive_search.h"

#include <map>
#include <set>
#include <vector>

#include "analysis/analysis_records.h"
#include "analysis/message_pages.h"
#include "analysis/search_index.h"
#include "store/chat_directory.h"

namespace threadmere {
namespace {

struct ShownIn {
  std::optional<int64_t> conversation_id;
  std::optional<std::string> conversation_name;
};

// The smallest chat of each message and that chat's name as the list shows
// it (the list names a chat from its own row, its participants and the names
// source, so the few chats of one page are named here alike).
std::vector<ShownIn> chats_of(const Archive& archive, const std::vector<CanonicalMessage>& messages) {
  std::vector<ShownIn> shown(messages.size());
  if (messages.empty()) return shown;
  return with_reader(archive, [&](const Reader& reader) {
    ChatDirectory directory(reader);
    std::set<int64_t> chat_ids;
    for (size_t index = 0; index < messages.size(); ++index) {
      shown[index].conversation_id = directory.first_chat_of(messages[index].message_id);
      if (shown[index].conversation_id) chat_ids.insert(*shown[index].conversation_id);
    }
    std::map<int64_t, std::pair<ChatRow, std::vector<std::string>>> chats;
    std::vector<std::string> all_addresses;
    for (const int64_t chat_id : chat_ids) {
      std::optional<StoredChat> chat = directory.chat(chat_id);
      if (!chat) continue;
      auto& [row, addresses] = chats[chat_id];
      row.conversation_id = chat_id;
      row.display_name = std::move(chat->display_name);
      row.style = chat->style;
      addresses = directory.participants(chat_id);
      all_addresses.insert(all_addresses.end(), addresses.begin(), addresses.end());
    }
    const ContactNames names = archive.contact_names_of(all_addresses);
    std::map<int64_t, std::string> chat_names;
    for (const auto& [chat_id, chat_row] : chats) {
      chat_names[chat_id] = archive.conversation_metadata(chat_row.first, chat_row.second, &names).display_name;
    }
    for (ShownIn& entry : shown) {
      if (!entry.conversation_id) continue;
      if (auto found = chat_names.find(*entry.conversation_id); found != chat_names.end()) {
        entry.conversation_name = found->second;
      }
    }
    return shown;
  });
}

}  // namespace

ApiProblem missing_search() { return {"missing_search", "Enter text to search for.", 400}; }

JsonValue get_archive_search_page(ConversationAnalysis& analysis, const AnalysisScope& scope, int64_t page_size,
                                  const std::optional<std::string>& cursor, const PageIncludes& includes) {
  if (page_size < MIN_PAGE_SIZE || page_size > MAX_PAGE_SIZE) throw invalid_page_size();
  if (!scope.search()) throw missing_search();
  std::optional<ResumePosition> resume;
  if (cursor && !cursor->empty()) resume = decode_message_cursor(*cursor);
  const AnalysisScope whole_archive(std::nullopt, scope.start_date(), scope.end_date(), scope.direction(), scope.search(),
                              scope.content_scope(), scope.limit());

  const Archive& archive = analysis.archive();
  const std::shared_ptr<const SearchIndex> index = analysis.search_index_for(whole_archive);
  std::vector<CanonicalMessage> taken;
  {
    // Without a chat the scan holds each message once; newest first by the date index.
    // The index names the page's messages instead, which are then read by their ids.
    const std::vector<int64_t> ids =
        index ? index->matching_ids(whole_archive, resume, static_cast<size_t>(page_size) + 1) : std::vector<int64_t>();
    MessageScan scan =
        index ? MessageScan::of_messages(archive, whole_archive, ids) : archive.scan_messages(whole_archive, resume);
    while (static_cast<int64_t>(taken.size()) <= page_size) {
      std::optional<CanonicalMessage> message = scan.next();
      if (!message) break;
      taken.push_back(std::move(*message));
    }
  }
  const bool has_more = static_cast<int64_t>(taken.size()) > page_size;
  if (has_more) taken.pop_back();
  // A first page that reached the end of the scope has counted it already:
  // a search that matches little makes one pass, not two.
  const int64_t total = !resume && !has_more ? static_cast<int64_t>(taken.size())
                                             : analysis.count_matching_messages(whole_archive);
  const std::vector<ShownIn> shown = chats_of(archive, taken);

  JsonValue messages = JsonValue::array();
  for (size_t index = 0; index < taken.size(); ++index) {
    JsonValue record = page_message(taken[index]);
    record["conversation_id"] = json_or_null(shown[index].conversation_id);
    record["conversation_name"] =
        json_or_null(shown[index].conversation_name);
    messages.push_back(std::move(record));
  }
  add_page_includes(analysis, taken, includes, messages);
  JsonValue record = JsonValue::object();
  record["schema_version"] = 1;
  record["scope"] = scope_payload(whole_archive, /*with_limit=*/true);
  record["total_matching_count"] = total;
  record["messages"] = std::move(messages);
  record["next_cursor"] = has_more ? JsonValue(cursor_after(taken.back())) : JsonValue(nullptr);
  return record;
}

}  // namespace threadmere
