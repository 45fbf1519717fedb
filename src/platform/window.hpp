#pragma once
// A top-level window with its webview, addressed by label.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/events.hpp"
#include "url/url.hpp"

namespace duskhaven::platform {

// Asked before the top-level document navigates, server redirects included; false cancels.
using NavigationHandler = std::function<bool(const url::Url&)>;
// Whether the navigation handler cancels navigations to a URL; asked with no side effects.
using NavigationFilter = std::function<bool(const url::Url&)>;
using UrlHandler = std::function<void(const url::Url&)>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// One monitor's full area (not its work area), in physical pixels, desktop coordinates.
struct Monitor {
  Position position;
  Size size;
};

struct WindowDescription {
  std::string label;
  url::Url url;
  std::string title;
  Size inner_size{800, 600};
  Size min_inner_size{};
  std::vector<std::string> document_start_scripts;  // main frame, in this order
  NavigationHandler navigation_handler;
  // For a backend that learns whose a navigation is only once its load has started: it lets the
  // navigations this names start before it knows, and hands them to the handler only if they are
  // the main frame's. Navigations inside frames proceed whatever the handler would say.
  NavigationFilter handler_cancels;
  // Given each navigation of the top-level document that the handler let proceed but that the
  // webview cannot show, for want of a handler for its scheme (mailto:, tel:, ...), once; the
  // window keeps its page.
  UrlHandler undisplayable_handler;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual std::string url() const = 0;
  virtual Size inner_size() const = 0;
  virtual Position outer_position() const = 0;
  virtual bool is_visible() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
  virtual std::expected<bool, std::string> is_maximized() const = 0;

  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;

  // Handlers run in the order they were added, on the main thread.
  virtual void on_window_event(WindowEventHandler handler) = 0;

  // Geometry and state in physical pixels, as the window's place is remembered: the inner
  // (client-area) size and the outer position of the frame.
  virtual std::expected<Size, std::string> physical_inner_size() const = 0;
  virtual std::expected<Position, std::string> physical_outer_position() const = 0;
  virtual std::expected<bool, std::string> is_decorated() const = 0;
  virtual std::expected<bool, std::string> is_fullscreen() const = 0;
  virtual std::expected<std::vector<Monitor>, std::string> monitors() const = 0;

  virtual std::expected<void, std::string> set_decorations(bool decorated) = 0;
  virtual std::expected<void, std::string> set_outer_position(Position position) = 0;
  virtual std::expected<void, std::string> set_inner_size(Size size) = 0;
  virtual std::expected<void, std::string> maximize() = 0;
  virtual std::expected<void, std::string> set_fullscreen(bool fullscreen) = 0;
};

} // namespace duskhaven::platform
