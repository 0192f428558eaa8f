// SharedComputations are the computations under way, by key, so that callers
// who ask for the same key at the same time compute it once: the first one
// runs its computation, the others wait for its result, or its failure, and
// get the same. Nothing is kept once a computation ends; keeping results is
// the caller's cache's business. Thread-safe. Keys are compared with ==, and
// few are under way at once, so they are kept in a list.
#pragma once

#include <algorithm>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <utility>

namespace threadmere {

template <typename Key, typename Value>
class SharedComputations {
 public:
  // compute() unless a computation of key is under way; then its outcome.
  // compute must not ask for key again, or it waits for itself.
  template <typename Compute>
  Value run(const Key& key, Compute&& compute) {
    std::promise<Value> promise;
    typename std::list<Entry>::iterator own;
    {
      std::unique_lock lock(mutex_);
      auto found = std::find_if(under_way_.begin(), under_way_.end(), [&](const Entry& entry) { return entry.key == key; });
      if (found != under_way_.end()) {
        std::shared_future<Value> outcome = found->outcome;
        lock.unlock();
        return outcome.get();
      }
      own = under_way_.insert(under_way_.end(), Entry{key, promise.get_future().share()});
    }
    try {
      Value value = compute();
      promise.set_value(value);
      finish(own);
      return value;
    } catch (...) {
      promise.set_exception(std::current_exception());
      finish(own);
      throw;
    }
  }

 private:
  struct Entry {
    Key key;
    std::shared_future<Value> outcome;
  };

  void finish(typename std::list<Entry>::iterator entry) {
    std::lock_guard lock(mutex_);
    under_way_.erase(entry);
  }

  std::mutex mutex_;
  std::list<Entry> under_way_;
};

}  // namespace threadmere
