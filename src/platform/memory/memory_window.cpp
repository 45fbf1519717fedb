/*
 * Keeps a window's state in plain fields for tests. State-changing calls go through record, which
 * logs the call name and then asks check whether to fail; a failure leaves the state untouched.
 * Tests drive system-side events with emit, request_close, minimize and navigate, and the handlers
 * see each event in the order they were added.
 */
#include "platform/memory/memory_window.hpp"

#include "url/url.hpp"

namespace duskhaven::platform::memory {

// Members initialise in declaration order, and description_ is declared first, so url_ and size_
// read the already moved-in description.
MemoryWindow::MemoryWindow(WindowDescription description, std::vector<std::string> scripts)
    : description_(std::move(description)),
      scripts_(std::move(scripts)),
      url_(description_.url.href()),
      size_(description_.inner_size) {}

std::expected<void, std::string> MemoryWindow::record(const char* call) {
  calls_.emplace_back(call);
  return check(call);
}

std::expected<void, std::string> MemoryWindow::check(const char* query) const {
  // Fails when all operations are set to fail, when the window is destroyed, or when the name
  // matches the one given to fail_call.
  if (fail_ || destroyed_ || failing_call_ == query)
    return std::unexpected(std::string(query) + " failed");
  return {};
}

std::expected<bool, std::string> MemoryWindow::is_minimized() const {
  // Only fail_ makes these two queries fail; a destroyed window or a fail_call name does not.
  if (fail_) return std::unexpected(std::string("is_minimized failed"));
  return minimized_;
}

std::expected<bool, std::string> MemoryWindow::is_maximized() const {
  if (fail_) return std::unexpected(std::string("is_maximized failed"));
  return maximized_;
}

std::expected<void, std::string> MemoryWindow::show() {
  auto done = record("show");
  if (done) visible_ = true;
  return done;
}

std::expected<void, std::string> MemoryWindow::hide() {
  auto done = record("hide");
  if (done) visible_ = false, focused_ = false;
  return done;
}

std::expected<void, std::string> MemoryWindow::set_focus() {
  auto done = record("set_focus");
  if (done) focused_ = true;
  return done;
}

std::expected<void, std::string> MemoryWindow::unminimize() {
  auto done = record("unminimize");
  if (done) minimized_ = false;
  return done;
}

void MemoryWindow::on_window_event(WindowEventHandler handler) {
  handlers_.push_back(std::move(handler));
}

void MemoryWindow::emit(const WindowEvent& event) {
  for (auto& handler : handlers_) handler(event);
}

bool MemoryWindow::request_close() {
  CloseRequest close;
  emit({.kind = WindowEvent::Kind::close_requested, .close = &close});
  // A cancelling handler leaves the window as it was, and no destroyed event follows.
  if (close.cancelled()) return false;
  // From here on every recorded operation fails, because check sees destroyed_.
  destroyed_ = true;
  visible_ = false;
  emit({.kind = WindowEvent::Kind::destroyed});
  return true;
}

void MemoryWindow::minimize() {
  minimized_ = true;
  focused_ = false;
  emit({.kind = WindowEvent::Kind::resized, .size = {0, 0}});
}

bool MemoryWindow::navigate(const std::string& text) {
  auto parsed = url::parse(text);
  // An announced URL the parser refuses is let through without asking the handler.
  if (parsed && description_.navigation_handler && !description_.navigation_handler(*parsed))
    return false;
  // Text the parser refuses is stored as given; a parsed URL is stored in its href form.
  url_ = parsed ? parsed->href() : text;
  return true;
}

} // namespace duskhaven::platform::memory
