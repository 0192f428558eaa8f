#include "analysis/message_senders.h"

#include <algorithm>

#include "store/participant_address.h"

namespace threadmere {

std::unordered_map<int64_t, MessageSender> resolve_message_senders(const Archive& archive,
                                                                   const std::vector<int64_t>& handle_ids) {
  if (handle_ids.empty()) return {};
  return with_reader(archive,
                     [&](const Reader& reader) { return resolve_message_senders(archive, reader, handle_ids); });
}

std::unordered_map<int64_t, MessageSender> resolve_message_senders(const Archive& archive, const Reader& reader,
                                                                   const std::vector<int64_t>& handle_ids) {
  std::unordered_map<int64_t, MessageSender> senders;
  for (const int64_t id : handle_ids) senders.try_emplace(id);
  if (senders.empty()) return senders;

  // The handle table is small (one row per address and service), so it is
  // read whole rather than asked one id at a time.
  {
    Statement statement(reader.connection(), "SELECT ROWID AS handle_id, id FROM handle");
    const int id_column = statement.column("handle_id");
    const int address_column = statement.column("id");
    while (statement.step()) {
      auto found = senders.find(statement.integer(id_column));
      if (found == senders.end() || statement.is_null(address_column)) continue;
      std::string address = normalize_participant_address(statement.text_view(address_column));
      if (!address.empty()) found->second.address = std::move(address);
    }
  }

  std::vector<std::string> addresses;
  for (const auto& [id, sender] : senders) {
    if (sender.address) addresses.push_back(*sender.address);
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  if (addresses.empty()) return senders;
  const ContactNames names = archive.contact_names_of(addresses);
  for (auto& [id, sender] : senders) {
    if (!sender.address) continue;
    auto named = names.find(*sender.address);
    if (named != names.end() && !named->second.empty()) sender.name = named->second;
  }
  return senders;
}

}  // namespace threadmere
