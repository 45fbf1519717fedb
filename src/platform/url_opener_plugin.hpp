#pragma once
// The URL-opener plug-in: opens URLs with the desktop's default handler.
#include <expected>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

namespace duskhaven::platform {

class UrlOpenerPlugin final : public Plugin {
 public:
  static constexpr std::string_view NAME = "opener";

  // `link_click_script`: whether pages get the script that sends new-tab links to the opener.
  explicit UrlOpenerPlugin(bool link_click_script) : link_click_script_(link_click_script) {}

  std::string_view name() const override { return NAME; }
  void initialize(ShellHandle& shell) override { shell_ = &shell; }
  // The link-click script when it is turned on, else none.
  std::string page_script() const override;

  bool link_click_script() const { return link_click_script_; }
  // Opens `url` with the user's default handler, no particular application.
  std::expected<void, std::string> open_url(const std::string& url) const;

 private:
  bool link_click_script_;
  ShellHandle* shell_ = nullptr;
};

} // namespace duskhaven::platform
