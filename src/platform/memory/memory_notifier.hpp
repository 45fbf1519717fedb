#pragma once
// A notifier without a desktop: toasts are recorded in the order they were shown.
#include <memory>
#include <vector>

#include "platform/notifier.hpp"

namespace duskhaven::platform::memory {

class MemoryNotifier final : public Notifier {
 public:
  // The record outlives the notifier, which the notification plug-in owns.
  explicit MemoryNotifier(std::shared_ptr<std::vector<Toast>> shown) : shown_(std::move(shown)) {}
  void show(Toast toast) override { shown_->push_back(std::move(toast)); }

 private:
  std::shared_ptr<std::vector<Toast>> shown_;
};

} // namespace duskhaven::platform::memory
