/*
 * Fills the map in two lookups: handle ids give addresses on the reader, then the distinct
 * addresses give contact names in one call to the archive. Each requested id has its entry before
 * either lookup runs, so an id that finds nothing keeps an empty sender. The overload without a
 * reader borrows one through with_reader and calls the other.
 */
#include "analysis/message_senders.h"

#include <algorithm>

#include "store/chat_directory.h"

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
  for (auto& [id, address] : ChatDirectory(reader).handle_addresses(handle_ids)) {
    senders[id].address = std::move(address);
  }

  std::vector<std::string> addresses;
  for (const auto& [id, sender] : senders) {
    if (sender.address) addresses.push_back(*sender.address);
  }
  // Several handles can share an address; unique drops only neighbouring duplicates, hence the
  // sort.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  if (addresses.empty()) return senders;
  const ContactNames names = archive.contact_names_of(addresses);
  for (auto& [id, sender] : senders) {
    if (!sender.address) continue;
    auto named = names.find(*sender.address);
    // An empty contact name counts as unknown, so name stays null.
    if (named != names.end() && !named->second.empty()) sender.name = named->second;
  }
  return senders;
}

}  // namespace threadmere
