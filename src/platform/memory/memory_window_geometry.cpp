/*
 * Gives the in-memory window its geometry queries and setters. Queries go only through check, so
 * calls() does not list them, while setters go through record. Calling fail_call with a query's
 * name makes just that query fail. Moving, resizing and maximizing update the stored geometry and
 * then emit the matching event, but only on success.
 */
#include "platform/memory/memory_window.hpp"

namespace duskhaven::platform::memory {

std::expected<Size, std::string> MemoryWindow::physical_inner_size() const {
  if (auto ok = check("physical_inner_size"); !ok) return std::unexpected(ok.error());
  return size_;
}

std::expected<Position, std::string> MemoryWindow::physical_outer_position() const {
  if (auto ok = check("physical_outer_position"); !ok) return std::unexpected(ok.error());
  return position_;
}

std::expected<bool, std::string> MemoryWindow::is_decorated() const {
  if (auto ok = check("is_decorated"); !ok) return std::unexpected(ok.error());
  return decorated_;
}

std::expected<bool, std::string> MemoryWindow::is_fullscreen() const {
  if (auto ok = check("is_fullscreen"); !ok) return std::unexpected(ok.error());
  return fullscreen_;
}

std::expected<std::vector<Monitor>, std::string> MemoryWindow::monitors() const {
  if (auto ok = check("monitors"); !ok) return std::unexpected(ok.error());
  return screens;
}

std::expected<void, std::string> MemoryWindow::set_decorations(bool decorated) {
  auto done = record("set_decorations");
  // Changing the decorations or fullscreen emits no window event.
  if (done) decorated_ = decorated;
  return done;
}

std::expected<void, std::string> MemoryWindow::set_outer_position(Position position) {
  auto done = record("set_outer_position");
  // A failed move changes nothing and emits no event.
  if (!done) return done;
  position_ = position;
  emit({.kind = WindowEvent::Kind::moved, .position = position});
  return done;
}

std::expected<void, std::string> MemoryWindow::set_inner_size(Size size) {
  auto done = record("set_inner_size");
  if (!done) return done;
  size_ = size;
  emit({.kind = WindowEvent::Kind::resized, .size = size});
  return done;
}

std::expected<void, std::string> MemoryWindow::maximize() {
  auto done = record("maximize");
  if (!done) return done;
  maximized_ = true;
  // The size is fixed at 1920 × 1080 whatever the screens list holds, and maximized_ stays set.
  size_ = {1920, 1080};
  emit({.kind = WindowEvent::Kind::resized, .size = size_});
  return done;
}

std::expected<void, std::string> MemoryWindow::set_fullscreen(bool fullscreen) {
  auto done = record("set_fullscreen");
  if (done) fullscreen_ = fullscreen;
  return done;
}

} // namespace duskhaven::platform::memory
