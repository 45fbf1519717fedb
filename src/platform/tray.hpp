#pragma once
// The notification-area icon and its menu.
#include <functional>
#include <string>
#include <vector>

#include "platform/events.hpp"
#include "platform/image.hpp"

namespace duskhaven::platform {

class ShellHandle;

struct MenuItem {
  std::string id;
  std::string text;
};

using MenuEventHandler = std::function<void(ShellHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(ShellHandle&, const TrayIconEvent&)>;
// Told whether the icon is on a tray host, each time that changes.
using TrayHostHandler = std::function<void(ShellHandle&, bool on_host)>;

struct TrayIconDescription {
  std::string id;
  Image image;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  MenuEventHandler menu_handler;
  TrayIconEventHandler icon_handler;
  TrayHostHandler host_handler;
};

} // namespace duskhaven::platform
