#pragma once
// A window without a screen: state in fields, every call recorded, failures on demand.
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace duskhaven::platform::memory {

class MemoryWindow final : public Window {
 public:
  MemoryWindow(WindowDescription description, std::vector<std::string> scripts);

  const std::string& label() const override { return description_.label; }
  std::string title() const override { return description_.title; }
  std::string url() const override { return url_; }
  Size inner_size() const override { return size_; }
  Position outer_position() const override { return position_; }
  bool is_visible() const override { return visible_; }
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<bool, std::string> is_maximized() const override;

  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  void on_window_event(WindowEventHandler handler) override;

  std::expected<Size, std::string> physical_inner_size() const override;
  std::expected<Position, std::string> physical_outer_position() const override;
  std::expected<bool, std::string> is_decorated() const override;
  std::expected<bool, std::string> is_fullscreen() const override;
  std::expected<std::vector<Monitor>, std::string> monitors() const override;
  std::expected<void, std::string> set_decorations(bool decorated) override;
  // Moving and resizing report their event at once, as if the window system answered at once.
  std::expected<void, std::string> set_outer_position(Position position) override;
  std::expected<void, std::string> set_inner_size(Size size) override;
  // Fills a 1920 x 1080 screen and reports the resize.
  std::expected<void, std::string> maximize() override;
  std::expected<void, std::string> set_fullscreen(bool fullscreen) override;

  // Test controls.
  const WindowDescription& description() const { return description_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  // Operations in the order they were called, successful or not ("show", "hide", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  bool focused() const { return focused_; }
  void fail_operations(bool fail) { fail_ = fail; }
  // Only the operation or geometry query of this name fails from now on ("set_inner_size", ...).
  void fail_call(std::string name) { failing_call_ = std::move(name); }
  std::vector<Monitor> screens{{{0, 0}, {1920, 1080}}};
  void emit(const WindowEvent& event);
  // A close request from the system; answers whether the window was destroyed.
  bool request_close();
  // Minimizing reports a resize, as desktop window systems do.
  void minimize();
  // A top-level navigation announced by the webview; answers whether it went ahead.
  bool navigate(const std::string& text);

 private:
  std::expected<void, std::string> record(const char* call);
  std::expected<void, std::string> check(const char* query) const;

  WindowDescription description_;
  std::vector<std::string> scripts_;
  std::vector<WindowEventHandler> handlers_;
  std::vector<std::string> calls_;
  std::string url_;
  Size size_;
  Position position_;
  bool visible_ = true;
  bool minimized_ = false;
  bool maximized_ = false;
  bool focused_ = false;
  bool destroyed_ = false;
  bool decorated_ = true;
  bool fullscreen_ = false;
  bool fail_ = false;
  std::string failing_call_;
};

} // namespace duskhaven::platform::memory
