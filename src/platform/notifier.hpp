#pragma once
// Desktop notifications ("toasts"): a heading and a text, no sound and no image.
#include <optional>
#include <string>

namespace duskhaven::platform {

struct Toast {
  std::string summary;
  std::string body;
  // The application identity the toast is attributed to; none leaves it to the desktop.
  std::optional<std::string> app_identity;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Returns at once; the toast is displayed by a task of its own, and a failure to display it
  // is not reported.
  virtual void show(Toast toast) = 0;
};

} // namespace duskhaven::platform
