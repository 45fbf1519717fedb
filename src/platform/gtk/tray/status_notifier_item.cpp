/*
 * Publishes a tray icon on the session bus as an org.kde.StatusNotifierItem object, with its menu
 * exported beside it. The constructor converts the image once into a pixmap variant that the item
 * keeps for its whole life. It then asks for a bus name for this process, and only once that name
 * is acquired does the static callback register it with the watcher. Properties are built on
 * request from the description and identity. Host method calls go through call, which answers each
 * one at once and turns only Activate into a left press and release for the icon handler.
 */
#include "platform/gtk/tray/status_notifier_item.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace duskhaven::platform::gtk {

namespace {

constexpr char ITEM_PATH[] = "/StatusNotifierItem";
constexpr char MENU_PATH[] = "/MenuBar";
constexpr char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
constexpr char WATCHER_PATH[] = "/StatusNotifierWatcher";

// property has an answer for every property listed here, and the ones without a branch of their
// own fall through to the empty string at its end.
constexpr char INTERFACE_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
  </interface>
</node>)xml";

// Hosts take pixmaps as ARGB32 in network byte order: A, R, G, B for each pixel.
GVariant* argb_pixmaps(const Image& image) {
  std::vector<guint8> argb(image.rgba.size());
  // The output has the input's size and the loop stops at the last whole pixel, so any trailing
  // one to three bytes stay zero. For example, the RGBA bytes 10, 20, 30, 255 become 255, 10, 20,
  // 30.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  // With an element size of 1 the bytes are copied into the variant, so the local vector may go
  // when the function returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  // The inner floating values are consumed by their containers, and ref_sink makes the outer array
  // a full reference that icon_pixmap_ owns until the destructor.
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));
}

// Returned floating, so the variant that wraps it, or the property reply, takes it over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

} // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, ShellHandle& shell,
                                       const TrayIconDescription& description,
                                       const ItemIdentity& identity)
    : DBusObject(bus, ITEM_PATH, INTERFACE_XML),
      shell_(shell),
      description_(description),
      identity_(identity),
      icon_pixmap_(argb_pixmaps(description.image)),
      menu_(bus, MENU_PATH, description.menu, [this](const std::string& id) {
        // description_ is read at each click, so a null menu_handler simply makes menu choices do
        // nothing.
        if (description_.menu_handler) description_.menu_handler(shell_, MenuEvent{id});
      }) {
  // The name the watcher follows: when it goes, the item goes from every host.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // No user data is passed because the callback needs only the connection and the name; the id is
  // kept so the destructor can release the name.
  name_ = g_bus_own_name_on_connection(bus_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                       name_acquired_cb, nullptr, nullptr, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  g_bus_unown_name(name_);
  // This drops the reference from ref_sink; the copies that property handed out hold their own
  // references.
  g_variant_unref(icon_pixmap_);
}

void StatusNotifierItem::name_acquired_cb(GDBusConnection* bus, const gchar* name, gpointer) {
  // No answer is awaited: a watcher that refuses leaves nothing to do.
  g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void StatusNotifierItem::call(const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation) {
  // Replying first makes every method, known or not, succeed with no value, and the host never
  // waits for the handler.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate is the host's left click: a press and release of the left button. The menu is
  // the host's to show (ContextMenu), and the secondary click and the wheel do nothing.
  if (std::strcmp(method, "Activate") != 0 || !description_.icon_handler) return;
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  // down is sent before up, as a real click would arrive, at the screen position the host
  // reported.
  for (ButtonState state : {ButtonState::down, ButtonState::up})
    description_.icon_handler(shell_, {.kind = TrayIconEvent::Kind::click,
                                       .id = description_.id,
                                       .button = MouseButton::left,
                                       .state = state,
                                       .position = {x, y}});
}

// A new floating variant is built for each read; only the pixmap is shared, by taking a reference
// to it.
GVariant* StatusNotifierItem::property(const gchar* name) {
  const auto is = [name](const char* property) { return std::strcmp(name, property) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(identity_.id.c_str());
  if (is("Title")) return g_variant_new_string(identity_.title.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconPixmap")) return g_variant_ref(icon_pixmap_);
  // The tooltip has an empty icon name, no pixmaps, the description's tooltip as title and an
  // empty body.
  if (is("ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), description_.tooltip.c_str(), "");
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu")) return g_variant_new_object_path(MENU_PATH);
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return no_pixmaps();
  return g_variant_new_string("");  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
}

} // namespace duskhaven::platform::gtk
