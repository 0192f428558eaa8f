// A RenditionCache keeps the picture renditions made lately, and the headers
// read lately, in memory only, by the identity of the file they came from
// and what was made of it: at most max_bytes of them (64 MB by default),
// the least recently used going first. Nothing of it is ever written to
// disk. Renditions are handed out as shared pointers that stay valid after
// eviction. Failures are not kept: a refused picture is refused again from
// its header, which costs little. Thread-safe: requests that miss the same
// key at once make it once, the others waiting for that result.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/shared_computations.h"
#include "media/picture_renditions.h"

namespace threadmere {

inline constexpr size_t RENDITION_CACHE_MAX_BYTES = 64 * 1024 * 1024;

class RenditionCache {
 public:
  explicit RenditionCache(size_t max_bytes = RENDITION_CACHE_MAX_BYTES) : max_bytes_(max_bytes) {}
  RenditionCache(const RenditionCache&) = delete;
  RenditionCache& operator=(const RenditionCache&) = delete;

  // The kept value of key, or make()'s, kept when it fits. make may throw;
  // then nothing is kept and every caller waiting for it gets the failure.
  template <typename Make>
  std::shared_ptr<const Rendition> get_or_make(const std::string& key, Make&& make) {
    if (std::shared_ptr<const Rendition> kept = find(key)) return kept;
    return making_.run(key, [&] {
      // A request that waited on another key may find this one made meanwhile.
      if (std::shared_ptr<const Rendition> kept = find(key)) return kept;
      std::shared_ptr<const Rendition> made = std::make_shared<const Rendition>(make());
      keep(key, made);
      return made;
    });
  }

  std::shared_ptr<const Rendition> find(const std::string& key);
  void clear();
  size_t bytes() const;
  size_t size() const;

 private:
  using Entries = std::list<std::pair<std::string, std::shared_ptr<const Rendition>>>;  // most recent first

  void keep(const std::string& key, std::shared_ptr<const Rendition> rendition);
  static size_t cost_of(const std::string& key, const Rendition& rendition);

  const size_t max_bytes_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> by_key_;
  size_t bytes_ = 0;
  SharedComputations<std::string, std::shared_ptr<const Rendition>> making_;
};

}  // namespace threadmere
