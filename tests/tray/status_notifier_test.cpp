// The tray's objects on a real session bus (the test runs inside its own dbus-run-session),
// called as a host calls them, from a connection of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "platform/memory/memory_backend.hpp"

namespace duskhaven::platform::gtk {
namespace {

// This opens a private connection to the session bus address rather than the shared one. The two
// connections of each test are therefore distinct peers with unique names of their own. The
// message-bus flag makes the connection register with the bus so it gets that name. It returns
// nullptr when no bus can be reached.
GDBusConnection* connect() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

class TrayBusTest : public testing::Test {
 protected:
  void SetUp() override {
    // program_ exports the tray objects, and host_ calls them from outside, as a host would.
    program_ = connect();
    host_ = connect();
    ASSERT_TRUE(program_ && host_) << "no session bus";
  }

  void TearDown() override {
    g_object_unref(host_);
    g_object_unref(program_);
  }

  // Calls "<interface>.<method>" with the parameters in GVariant text on `path` and runs the
  // main loop until the answer: the reply in GVariant text, or "error: " and the message.
  std::string call(const char* path, const std::string& method, const char* parameters) {
    // Answer lives on this stack frame. The loop below keeps call from returning until the
    // callback sets done, so the pointer given as user data stays valid.
    struct Answer {
      std::string text;
      bool done = false;
    } answer;
    // The name is split at the last dot: "com.canonical.dbusmenu.GetLayout" becomes the interface
    // "com.canonical.dbusmenu" and the method "GetLayout".
    const auto dot = method.rfind('.');
    // The call goes to program_'s unique name, with a 5000 ms timeout.
    g_dbus_connection_call(
        host_, g_dbus_connection_get_unique_name(program_), path, method.substr(0, dot).c_str(),
        method.substr(dot + 1).c_str(), g_variant_parse(nullptr, parameters, nullptr, nullptr, nullptr),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            // FALSE leaves out type annotations the text does not need. That is why the expected
            // replies read "(false,)" but keep "@av []" and "uint32 3".
            gchar* text = g_variant_print(reply, FALSE);
            answer->text = text;
            g_free(text);
            g_variant_unref(reply);
          } else {
            // A remote error's message carries its D-Bus error name, as in
            // "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: ...".
            answer->text = std::string("error: ") + error->message;
            g_error_free(error);
          }
          answer->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    return answer.text;
  }

  GDBusConnection* program_ = nullptr;
  GDBusConnection* host_ = nullptr;
};

TEST_F(TrayBusTest, TheMenuAnswersAsDbusmenuAndReportsClicksByItemId) {
  // The items get ids 1 and 2 in order under root 0. The label "A_b" comes back as 'A__b', with
  // the underscore doubled.
  const std::vector<MenuItem> items = {{"show", "Show Duskhaven"}, {"a_b", "A_b"}};
  std::vector<std::string> chosen;
  DBusMenu menu(program_, "/MenuBar", items, [&](const std::string& id) { chosen.push_back(id); });
  struct Case {
    const char* method;
    const char* parameters;
    std::string reply;
    std::vector<std::string> chosen;
  };
  const std::string show = "{'label': <'Show Duskhaven'>, 'enabled': <true>}";
  const std::string a_b = "{'label': <'A__b'>, 'enabled': <true>}";
  // Trace of the rows. Depth -1 gives the whole tree, depth 0 the root without children, and a
  // property list trims every node's map, even the root's. Unknown ids fail for GetLayout, Event
  // and GetProperty. GetGroupProperties skips id 7, while EventGroup and AboutToShowGroup list 9
  // among the unknown ids. Only "clicked" on an item reaches the callback; clicking the root or
  // hovering does not.
  const Case cases[] = {
      {"GetLayout", "(0, -1, @as [])",
       "(1, (0, {'children-display': <'submenu'>}, [<(1, " + show + ", @av [])>, <(2, " +
           a_b + ", @av [])>]))",
       {}},
      {"GetLayout", "(0, 0, @as [])", "(1, (0, {'children-display': <'submenu'>}, []))", {}},
      {"GetLayout", "(0, 1, ['label'])",
       "(1, (0, {}, [<(1, {'label': <'Show Duskhaven'>}, @av [])>, <(2, {'label': "
       "<'A__b'>}, @av [])>]))",
       {}},
      {"GetLayout", "(2, -1, @as [])", "(1, (2, " + a_b + ", []))", {}},
      {"GetLayout", "(3, -1, @as [])", "error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: unknown menu id", {}},
      {"GetGroupProperties", "([2, 7], ['label'])", "([(2, {'label': <'A__b'>})],)", {}},
      {"GetProperty", "(1, 'label')", "(<'Show Duskhaven'>,)", {}},
      {"GetProperty", "(1, 'icon-name')",
       "error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: unknown menu id or property", {}},
      {"Event", "(2, 'clicked', <0>, uint32 0)", "()", {"a_b"}},
      {"Event", "(1, 'hovered', <0>, uint32 0)", "()", {}},
      {"Event", "(0, 'clicked', <0>, uint32 0)", "()", {}},
      {"Event", "(5, 'clicked', <0>, uint32 0)", "error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: unknown menu id", {}},
      {"EventGroup", "([(1, 'clicked', <0>, uint32 0), (9, 'clicked', <0>, uint32 0)],)", "([9],)", {"show"}},
      {"AboutToShow", "(1,)", "(false,)", {}},
      {"AboutToShowGroup", "([1, 9],)", "([], [9])", {}},
  };
  for (const auto& c : cases) {
    // chosen is cleared before each row, so each row's check sees only its own clicks.
    chosen.clear();
    EXPECT_EQ(call("/MenuBar", std::string("com.canonical.dbusmenu.") + c.method, c.parameters), c.reply)
        << c.method << c.parameters;
    EXPECT_EQ(chosen, c.chosen) << c.method << c.parameters;
  }
  // The interface reports dbusmenu protocol version 3 through the standard properties interface.
  EXPECT_EQ(call("/MenuBar", "org.freedesktop.DBus.Properties.Get", "('com.canonical.dbusmenu', 'Version')"),
            "(<uint32 3>,)");
}

TEST_F(TrayBusTest, OnlyActivateReachesTheIconHandlerAsALeftClick) {
  // A bare application with no plug-ins and no setup hook, which StatusNotifierItem needs as its
  // shell.
  Application shell(std::make_unique<memory::MemoryBackend>(), {}, nullptr);
  std::vector<TrayIconEvent> events;
  TrayIconDescription description{
      .id = "main",
      .image = {},
      .tooltip = "Tip",
      .menu = {{"show", "Show"}},
      .menu_handler = nullptr,
      .icon_handler = [&](ShellHandle&, const TrayIconEvent& event) { events.push_back(event); },
      .host_handler = nullptr,
  };
  // Set apart from the aggregate: g++ 12 at -O3 takes a vector inside a nested designated
  // initializer for one used uninitialized on the unwinding path.
  description.image = {.width = 1, .height = 1, .rgba = {1, 2, 3, 4}};
  const ItemIdentity identity{"com.example.app", "Example"};
  // The item is exported on program_ at /StatusNotifierItem.
  StatusNotifierItem item(program_, shell, description, identity);
  const char* item_interface = "org.kde.StatusNotifierItem.";
  // All four methods answer "()". Only Activate reaches the icon handler, and it does so as two
  // events.
  for (const auto& [method, parameters] : {std::pair{"SecondaryActivate", "(1, 2)"},
                                           {"Scroll", "(3, 'vertical')"},
                                           {"ContextMenu", "(1, 2)"},
                                           {"Activate", "(5, 6)"}})
    EXPECT_EQ(call("/StatusNotifierItem", std::string(item_interface) + method, parameters), "()");
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].kind, TrayIconEvent::Kind::click);
    EXPECT_EQ(events[i].id, "main");
    EXPECT_EQ(events[i].button, MouseButton::left);
    // Activate becomes a left press then a left release at the activation coordinates (5, 6).
    EXPECT_EQ(events[i].state, i == 0 ? ButtonState::down : ButtonState::up);
    EXPECT_EQ(events[i].position, (Position{5, 6}));
  }
  // One pixel, straight RGBA 1 2 3 4, reads as ARGB 4 1 2 3.
  EXPECT_EQ(call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                 "('org.kde.StatusNotifierItem', 'IconPixmap')"),
            "(<[(1, 1, [byte 0x04, 0x01, 0x02, 0x03])]>,)");
}

} // namespace
} // namespace duskhaven::platform::gtk
