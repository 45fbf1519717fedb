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

  // Test controls.
  const WindowDescription& description() const { return description_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  // Operations in the order they were called, successful or not ("show", "hide", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  bool focused() const { return focused_; }
  void fail_operations(bool fail) { fail_ = fail; }
  void emit(const WindowEvent& event);
  // A close request from the system; answers whether the window was destroyed.
  bool request_close();
  // Minimizing reports a resize, as desktop window systems do.
  void minimize();
  void maximize();
  // A top-level navigation announced by the webview; answers whether it went ahead.
  bool navigate(const std::string& text);

 private:
  std::expected<void, std::string> record(const char* call);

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
  bool fail_ = false;
};

} // namespace duskhaven::platform::memory
