#pragma once
// Idle keep-alive connections by origin: no count limit, each closed after an idle limit.
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace duskhaven::gateway {

// Holds idle items by key; the caller brings the clock so that expiry can be tested.
// Not synchronised: each worker keeps its own.
template <class T>
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(Clock::duration idle_limit) : idle_limit_(idle_limit) {}

  void put(const std::string& key, T item, Clock::time_point now) {
    idle_[key].push_back(Entry{std::move(item), now});
  }

  // The most recently parked item of `key` that is still within the idle limit.
  std::optional<T> take(const std::string& key, Clock::time_point now) {
    auto found = idle_.find(key);
    if (found == idle_.end()) return std::nullopt;
    auto& entries = found->second;
    std::optional<T> item;
    if (!entries.empty() && !expired(entries.back(), now)) {
      item.emplace(std::move(entries.back().item));
      entries.pop_back();
    }
    // An emptied key stays: the next connection parked under it reuses its room.
    drop_expired(entries, now);
    return item;
  }

  // Removes and returns every item idle for the limit or longer.
  std::vector<T> expire(Clock::time_point now) {
    std::vector<T> gone;
    for (auto it = idle_.begin(); it != idle_.end();) {
      for (auto& entry : drop_expired(it->second, now)) gone.push_back(std::move(entry.item));
      it = it->second.empty() ? idle_.erase(it) : std::next(it);
    }
    return gone;
  }

  // When the oldest idle item reaches the limit.
  std::optional<Clock::time_point> next_expiry() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, entries] : idle_) {
      if (entries.empty()) continue;
      const auto at = entries.front().since + idle_limit_;
      if (!next || at < *next) next = at;
    }
    return next;
  }

  std::size_t size() const {
    std::size_t count = 0;
    for (const auto& [key, entries] : idle_) count += entries.size();
    return count;
  }

 private:
  struct Entry {
    T item;
    Clock::time_point since;
  };

  bool expired(const Entry& entry, Clock::time_point now) const { return now - entry.since >= idle_limit_; }

  // Entries are kept oldest first, so the expired ones form a prefix.
  std::vector<Entry> drop_expired(std::vector<Entry>& entries, Clock::time_point now) {
    auto live = entries.begin();
    while (live != entries.end() && expired(*live, now)) ++live;
    std::vector<Entry> gone(std::make_move_iterator(entries.begin()), std::make_move_iterator(live));
    entries.erase(entries.begin(), live);
    return gone;
  }

  Clock::duration idle_limit_;
  std::unordered_map<std::string, std::vector<Entry>> idle_;
};

} // namespace duskhaven::gateway
