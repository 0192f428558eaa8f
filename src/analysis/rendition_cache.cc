/*
 * Holds renditions in a list ordered by last use, with a map from key to list node and a running
 * total of their cost. One mutex guards all three, which have to change together.
 */
#include "analysis/rendition_cache.h"

namespace threadmere {

// A list node and a map entry beside the key and the rendition's own bytes.
size_t RenditionCache::cost_of(const std::string& key, const Rendition& rendition) {
  // The key counts twice because the list and the map each hold a copy: a 40-byte key with 10,000
  // bytes costs 128 + 80 + 10,000 = 10,208.
  constexpr size_t BOOKKEEPING = 128;
  return BOOKKEEPING + 2 * key.size() + rendition.bytes.size();
}

std::shared_ptr<const Rendition> RenditionCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the iterator in the map stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void RenditionCache::keep(const std::string& key, std::shared_ptr<const Rendition> rendition) {
  const size_t cost = cost_of(key, *rendition);
  std::lock_guard lock(mutex_);
  if (cost > max_bytes_ || by_key_.contains(key)) return;
  entries_.emplace_front(key, std::move(rendition));
  by_key_.emplace(key, entries_.begin());
  bytes_ += cost;
  // The entry just added fits on its own, so the loop ends before reaching it.
  while (bytes_ > max_bytes_) {
    const auto& oldest = entries_.back();
    bytes_ -= cost_of(oldest.first, *oldest.second);
    // The map entry goes first, as the key is read from the node about to be popped.
    by_key_.erase(oldest.first);
    entries_.pop_back();
  }
}

void RenditionCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  by_key_.clear();
  bytes_ = 0;
}

size_t RenditionCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

size_t RenditionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace threadmere
