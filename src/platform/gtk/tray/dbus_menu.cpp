/*
 * Serves a fixed, flat menu over com.canonical.dbusmenu. DBusObject routes incoming method calls
 * to call() and property reads to property(). Id 0 is the root, and items_[i] is id i + 1, so each
 * item lookup subtracts one after known() has accepted the id. layout() builds the tree
 * recursively from properties(), and the property methods reuse properties() with a name filter.
 * Click events are answered before chosen_ runs, so the reply is already sent even if the callback
 * ends the program.
 */
#include "platform/gtk/tray/dbus_menu.hpp"

#include <cstring>

namespace duskhaven::platform::gtk {

namespace {

// GDBus checks each incoming call's argument signature against these in-args before call() runs,
// so the g_variant_get formats in call() must match the types declared here.
constexpr char INTERFACE_XML[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
  </interface>
</node>)xml";

constexpr guint32 PROTOCOL_VERSION = 3;
// Every GetLayout reply carries this revision. The items never change, so it never advances.
constexpr guint32 LAYOUT_REVISION = 1;
// The only event that reaches chosen_. Any other event on a known id is acknowledged and then
// ignored.
constexpr char CLICKED[] = "clicked";

// A null or empty list means every property. Otherwise the name must appear in the list; with
// {"label", nullptr}, "label" is wanted and "enabled" is not.
bool wanted(const gchar* const* names, const char* name) {
  return !names || !*names || g_strv_contains(names, name);
}

// An underscore marks a mnemonic in a dbusmenu label; a literal one is written twice.
std::string label_of(const std::string& text) {
  std::string label;
  // Each literal underscore is doubled so that the host shows it instead of taking it as a
  // mnemonic: "a_b" becomes "a__b".
  for (char c : text) label += c == '_' ? std::string("__") : std::string(1, c);
  return label;
}

// This consumes the invocation, so callers return right after it and answer nothing more.
void unknown_id(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                G_DBUS_ERROR_INVALID_ARGS, "unknown menu id");
}

} // namespace

DBusMenu::DBusMenu(GDBusConnection* bus, const char* path, const std::vector<MenuItem>& items,
                   std::function<void(const std::string&)> chosen)
    : DBusObject(bus, path, INTERFACE_XML), items_(items), chosen_(std::move(chosen)) {}

bool DBusMenu::known(int id) const {
  // Valid ids run from 0 to items_.size(); with three items, ids 0 to 3 are known, while 4 and -1
  // are not. The negative test comes before the cast, which would otherwise turn -1 into a huge
  // size.
  return id >= 0 && static_cast<std::size_t>(id) <= items_.size();
}

GVariant* DBusMenu::properties(int id, const gchar* const* names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    // This is in range because every caller has passed the id through known(), and id 0 took the
    // other branch.
    const MenuItem& item = items_[id - 1];
    if (wanted(names, "label"))
      g_variant_builder_add(&builder, "{sv}", "label",
                            g_variant_new_string(label_of(item.text).c_str()));
    if (wanted(names, "enabled"))
      g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  }
  // The result is floating. Each caller either hands it to a g_variant_new "@" slot or sinks it.
  return g_variant_builder_end(&builder);
}

// Only the root has children, so depth matters only at id 0. GetLayout(0, 1) and GetLayout(0, -1)
// both return the root plus every item, with no deeper levels.
GVariant* DBusMenu::layout(int id, int depth, const gchar* const* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A depth of -1 asks for everything, 0 for the node alone.
  if (id == 0 && depth != 0)
    for (std::size_t i = 0; i < items_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<int>(i) + 1, depth - 1, names));
  // "@a{sv}" takes ownership of the floating properties, and passing &children ends the builder.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

void DBusMenu::call(const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation) {
  if (std::strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    g_autofree const gchar** names = nullptr;
    // ^a&s gives an array whose strings stay owned by parameters; g_autofree frees only the array.
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
    if (!known(parent)) return unknown_id(invocation);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", LAYOUT_REVISION,
                                  layout(parent, depth, names)));
  } else if (std::strcmp(method, "GetGroupProperties") == 0) {
    g_autoptr(GVariant) ids = nullptr;
    g_autofree const gchar** names = nullptr;
    g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gsize count = 0;
    // Points into ids' own data and holds count entries, so it is only valid while ids lives.
    const auto* id = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // Unknown ids are left out of the reply silently rather than failing the whole call.
    for (gsize i = 0; i < count; ++i)
      if (known(id[i]))
        g_variant_builder_add(&found, "(i@a{sv})", id[i], properties(id[i], names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
  } else if (std::strcmp(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // A one-name list makes properties() build only the requested entry.
    const gchar* names[] = {name, nullptr};
    g_autoptr(GVariant) found =
        known(id) ? g_variant_ref_sink(properties(id, names)) : nullptr;
    // This returns null when the node does not offer the name, such as "label" on the root, and
    // that case becomes the error below.
    g_autoptr(GVariant) value = found ? g_variant_lookup_value(found, name, nullptr) : nullptr;
    if (!value)
      return g_dbus_method_invocation_return_error_literal(
          invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu id or property");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  } else if (std::strcmp(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event = nullptr;
    // Passing nullptr for the v and u fields skips the event data and timestamp.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known(id)) return unknown_id(invocation);
    // Answer first: the choice may end the program.
    const bool chosen = id > 0 && std::strcmp(event, CLICKED) == 0;
    std::string item = chosen ? items_[id - 1].id : std::string();
    // A null value answers with an empty reply, since Event declares no out-args.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (chosen && chosen_) chosen_(item);
  } else if (std::strcmp(method, "EventGroup") == 0) {
    g_autoptr(GVariantIter) events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::string> clicked;
    gint32 id = 0;
    const gchar* event = nullptr;
    // g_variant_iter_loop frees the previous pass's values itself. Unknown ids go into idErrors,
    // but the known events in the group are still handled.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!known(id))
        g_variant_builder_add(&errors, "i", id);
      else if (id > 0 && std::strcmp(event, CLICKED) == 0)
        clicked.push_back(items_[id - 1].id);
    }
    // The reply is sent before any callback runs, for the same reason as in Event. The clicks then
    // run in the order they arrived.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& item : clicked)
      if (chosen_) chosen_(item);
  } else if (std::strcmp(method, "AboutToShow") == 0) {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known(id)) return unknown_id(invocation);
    // FALSE, because the layout never changes after GetLayout.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
    g_autoptr(GVariant) ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize count = 0;
    const auto* id = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i)
      if (!known(id[i])) g_variant_builder_add(&errors, "i", id[i]);
    // Nothing ever needs an update: the menu does not change.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  }
}

GVariant* DBusMenu::property(const gchar* name) {
  if (std::strcmp(name, "Version") == 0) return g_variant_new_uint32(PROTOCOL_VERSION);
  if (std::strcmp(name, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (std::strcmp(name, "Status") == 0) return g_variant_new_string("normal");
  // Only four properties are declared, so the remaining name is IconThemePath, answered with an
  // empty string array.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

} // namespace duskhaven::platform::gtk
