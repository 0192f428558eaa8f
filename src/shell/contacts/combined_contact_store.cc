/*
 * Presents several contact stores as one by asking each in turn and joining the answers in source
 * order. Reachability and authorization are looked up afresh on each call, so a source that
 * appears or gains access later joins in without being registered again. Queries and enumeration
 * run over the sources readable at that moment, and an exception from one of them ends the whole
 * call. Access requests fan out to the undecided sources and meet again in one shared counter.
 */
#include "shell/contacts/combined_contact_store.h"

#include <atomic>
#include <iterator>
#include <optional>
#include <utility>

namespace threadmere::contacts {
namespace {

// Shared by the completions of every asked source, which may answer on
// threads of their own; the last answer calls the caller's completion.
struct PendingAnswers {
  PendingAnswers(std::size_t count, bool granted, std::function<void(bool)> completion)
      : outstanding(count), granted(granted), completion(std::move(completion)) {}

  // The grant is stored before the count drops, so whoever takes the last place sees every earlier
  // grant. With two sources, a first answer of true takes the count from 2 to 1; a second of false
  // gets 1 back from fetch_sub and completes with true.
  void answer(bool source_granted) {
    if (source_granted) granted.store(true);
    if (outstanding.fetch_sub(1) == 1) completion(granted.load());
  }

  std::atomic<std::size_t> outstanding;
  std::atomic<bool> granted;
  std::function<void(bool)> completion;
};

}  // namespace

CombinedContactStore::CombinedContactStore(std::vector<std::unique_ptr<ContactStore>> sources)
    : sources_(std::move(sources)) {}

bool CombinedContactStore::is_reachable() const {
  for (const auto& source : sources_) {
    if (source->is_reachable()) return true;
  }
  return false;
}

AuthorizationStatus CombinedContactStore::authorization_status() {
  std::optional<AuthorizationStatus> first;
  bool undecided = false;
  for (const auto& source : sources_) {
    if (!source->is_reachable()) continue;
    const AuthorizationStatus status = source->authorization_status();
    // One authorized source settles it, so the rest are not consulted.
    if (status == AuthorizationStatus::authorized) return status;
    undecided = undecided || status == AuthorizationStatus::not_determined;
    // Kept only for when no source is authorized or undecided: restricted followed by denied gives
    // restricted.
    if (!first) first = status;
  }
  if (undecided) return AuthorizationStatus::not_determined;
  return first.value_or(AuthorizationStatus::denied);
}

void CombinedContactStore::request_access(std::function<void(bool granted)> completion) {
  std::vector<ContactStore*> to_ask;
  bool granted = false;
  for (const auto& source : sources_) {
    if (!source->is_reachable()) continue;
    const AuthorizationStatus status = source->authorization_status();
    if (status == AuthorizationStatus::authorized) granted = true;
    if (status == AuthorizationStatus::not_determined) to_ask.push_back(source.get());
  }
  // With nobody to ask, no answer would ever bring the counter down, so the completion has to be
  // called here.
  if (to_ask.empty()) {
    completion(granted);
    return;
  }
  // The full count is fixed before the first request, because a source may answer inside
  // request_access; counting up along the way could complete too early. Each lambda shares
  // ownership, which keeps the counter alive until the last answer.
  auto pending = std::make_shared<PendingAnswers>(to_ask.size(), granted, std::move(completion));
  for (ContactStore* source : to_ask) {
    source->request_access([pending](bool source_granted) { pending->answer(source_granted); });
  }
}

std::vector<ContactStore*> CombinedContactStore::readable_sources() {
  std::vector<ContactStore*> readable;
  for (const auto& source : sources_) {
    if (source->is_reachable() && source->authorization_status() == AuthorizationStatus::authorized) {
      readable.push_back(source.get());
    }
  }
  return readable;
}

void CombinedContactStore::enumerate_contacts(const std::function<void(const StoredContact&)>& visit) {
  for (ContactStore* source : readable_sources()) source->enumerate_contacts(visit);
}

std::vector<StoredContact> CombinedContactStore::contacts_matching_phone_number(std::string_view phone_number) {
  return gather([phone_number](ContactStore& source) { return source.contacts_matching_phone_number(phone_number); });
}

std::vector<StoredContact> CombinedContactStore::contacts_matching_email_address(std::string_view email) {
  return gather([email](ContactStore& source) { return source.contacts_matching_email_address(email); });
}

std::vector<StoredContact> CombinedContactStore::gather(
    const std::function<std::vector<StoredContact>(ContactStore&)>& query) {
  std::vector<StoredContact> found;
  for (ContactStore* source : readable_sources()) {
    std::vector<StoredContact> matched = query(*source);
    // Nothing is merged: a person held by two sources appears twice, the earlier source's entry
    // first.
    found.insert(found.end(), std::make_move_iterator(matched.begin()), std::make_move_iterator(matched.end()));
  }
  return found;
}

}  // namespace threadmere::contacts
