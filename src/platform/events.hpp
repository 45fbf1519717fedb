#pragma once
// Events the shell delivers to the program's handlers and to plug-ins.
#include <string>

namespace duskhaven::platform {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// Handed along with a close request; a handler that cancels it keeps the window alive.
class CloseRequest {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

struct WindowEvent {
  enum class Kind { resized, moved, close_requested, destroyed, focus_changed };
  Kind kind;
  Size size{};                        // resized: the new inner size, physical pixels
  Position position{};                // moved: the new outer position, physical pixels
  bool focused = false;               // focus_changed
  CloseRequest* close = nullptr;      // close_requested only
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind;
  std::string id;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  Position position{};
};

struct MenuEvent {
  std::string id;
};

enum class RunEvent { ready, exit };

} // namespace duskhaven::platform
