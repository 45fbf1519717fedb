#!/usr/bin/python3
"""A StatusNotifierWatcher that is its own host, for the tray tests: each item that registers is
read as a host reads it (its properties and its menu's layout) and written to the record file as
one JSON line.

Usage: /usr/bin/python3 tray_host.py <record file>. Serves until terminated.
"""
import base64
import json
import os
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def pixmaps(entries):
    """(width, height, ARGB bytes) entries as JSON, the bytes in base64."""
    return [[width, height, base64.b64encode(bytes(data)).decode()] for width, height, data in entries]


class Watcher:
    def __init__(self, bus, record):
        self.bus, self.record, self.items = bus, record, []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object(WATCHER_PATH, info, self.method, self.property, None)

    def method(self, bus, sender, path, interface, method, parameters, invocation):
        invocation.return_value(None)
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(name)
            bus.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (name,)))
            GLib.idle_add(self.read_item, sender, name, item_path)

    def property(self, bus, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def call(self, name, path, interface, method, parameters, reply_type):
        return self.bus.call_sync(name, path, interface, method, parameters,
                                  GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, 10000,
                                  None).unpack()

    def read_item(self, sender, name, path):
        properties = self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                               GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
        _, (_, _, children) = self.call(name, properties["Menu"], MENU, "GetLayout",
                                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            properties[key] = pixmaps(properties.get(key, []))
        icon, tip_pixmaps, title, text = properties["ToolTip"]
        properties["ToolTip"] = [icon, pixmaps(tip_pixmaps), title, text]
        line = {"sender": sender, "service": name, "path": path, "properties": properties,
                "menu": [{"id": child[0], "properties": child[1]} for child in children]}
        with open(self.record, "a") as record:
            record.write(json.dumps(line) + "\n")
        return GLib.SOURCE_REMOVE


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus, sys.argv[1])

    def acquired(bus, name):
        # The watcher is its own host from the start.
        bus.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierHostRegistered", None)

    Gio.bus_own_name_on_connection(bus, f"org.kde.StatusNotifierHost-{os.getpid()}",
                                   Gio.BusNameOwnerFlags.NONE, None, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    del watcher


if __name__ == "__main__":
    main()
