#pragma once
// What the window-state plug-in shares between its hook, its tracking handlers and its save.
#include <atomic>
#include <mutex>

#include "platform/window_state/window_snapshot.hpp"

namespace duskhaven::platform::window_state {

// Held for the whole of a restore. Unlike a standard mutex, try_lock is defined (and fails)
// on the thread that holds it, which is how tracking sees a restore on its own thread.
class RestoreLock {
 public:
  void lock() {
    while (held_.test_and_set(std::memory_order_acquire)) held_.wait(true, std::memory_order_relaxed);
  }
  bool try_lock() { return !held_.test_and_set(std::memory_order_acquire); }
  void unlock() {
    held_.clear(std::memory_order_release);
    held_.notify_one();
  }

 private:
  std::atomic_flag held_;
};

// Locks are taken restore_lock first, then cache_lock.
struct WindowStateStore {
  std::mutex cache_lock;
  WindowSnapshotCache cache;
  RestoreLock restore_lock;
};

} // namespace duskhaven::platform::window_state
