/*
 * Builds the page-side bridge script once, replacing every @GLOBAL@ in the template with
 * COMMAND_BRIDGE_GLOBAL, and keeps it in a function-local static.
 */
#include "platform/command_bridge.hpp"

#include <regex>

namespace duskhaven::platform {

// A rejected invocation rejects with the command's error text; an answer is decoded from JSON.
namespace {

// A second run in the same document returns early. invoke sends the arguments as JSON, using {}
// when undefined. An empty answer resolves to null. Any non-ok status rejects with the body text.
// The published object is frozen and cannot be overwritten or redefined.
constexpr char SCRIPT_TEMPLATE[] = R"js((function () {
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) return;
  var post = window.fetch.bind(window);
  function invoke(key, args, options) {
    void options;
    return post("ipc://localhost/" + encodeURIComponent(key), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args)
    }).then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) throw text;
        return text === "" ? null : JSON.parse(text);
      });
    });
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();)js";

} // namespace

const std::string& command_bridge_script() {
  static const std::string script =
      std::regex_replace(SCRIPT_TEMPLATE, std::regex("@GLOBAL@"), COMMAND_BRIDGE_GLOBAL);
  return script;
}

} // namespace duskhaven::platform
