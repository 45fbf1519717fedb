#pragma once
// A shell plug-in: initialised in the order it was added, sees windows and run events.
#include <string>
#include <string_view>

#include "platform/events.hpp"

namespace duskhaven::platform {

class ShellHandle;
class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Once, when the application is built.
  virtual void initialize(ShellHandle&) {}
  // Run at the start of every document before the windows' own scripts; empty for none.
  virtual std::string page_script() const { return {}; }
  // Inside the creation of every window, before the creator gets it.
  virtual void on_window_created(Window&) {}
  // Plug-ins see each run event before the application's callback.
  virtual void on_run_event(ShellHandle&, RunEvent) {}
};

} // namespace duskhaven::platform
