#!/usr/bin/env python3
"""The real program's tray on each kind of desktop: a StatusNotifierItem host (a test watcher and
host on the session bus) beside an XEmbed tray, no tray host at all, and a Wayland compositor.

Usage: dbus-run-session -- tray_test.py <shell window test script> <scenario> <program>, the
scenario one of status-notifier, no-host, wayland.
"""
import base64
import importlib.util
import json
import os
import subprocess
import sys
import time

spec = importlib.util.spec_from_file_location("window_test", sys.argv[1])
window_test = importlib.util.module_from_spec(spec)
spec.loader.exec_module(window_test)
Failure, check, wait_for, run = window_test.Failure, window_test.check, window_test.wait_for, window_test.run

HERE = os.path.dirname(os.path.abspath(__file__))
TRAY_HOST = os.path.join(HERE, "tray_host.py")
ICON = os.path.join(HERE, "..", "..", "icons", "128x128.png")
IDENTIFIER = "com.quillmora.varnholt"
MENU_TEXTS = ["Show Duskhaven", "Quit Duskhaven"]


class TrayHost:
    """The test's StatusNotifierWatcher and host, restartable; it records every registration."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.record = os.path.join(desktop.folder, "tray-items.jsonl")
        self.process = None

    def start(self):
        self.process = self.desktop.spawn("/usr/bin/python3", TRAY_HOST, self.record)
        wait_for("the test watcher", lambda: "org.kde.StatusNotifierWatcher" in run(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames", env=self.desktop.env))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def items(self):
        try:
            with open(self.record) as lines:
                return [json.loads(line) for line in lines]
        except FileNotFoundError:
            return []

    def registration(self, count):
        """Waits for the `count`-th registration and answers it."""
        return wait_for(f"item registration {count}", lambda: len(self.items()) >= count and
                        self.items()[count - 1], timeout=30)


def call(desktop, item, path, method, *args):
    done = subprocess.run(["gdbus", "call", "--session", "--dest", item["service"], "--object-path",
                           path, "--method", method, *args], env=desktop.env, capture_output=True,
                          text=True, timeout=30)
    check(done.returncode == 0, f"{method} failed: {done.stderr!r}")


def choose(desktop, item, text):
    """Clicks a menu item as a host does: the dbusmenu "clicked" event with the item's id."""
    ids = [entry["id"] for entry in item["menu"] if entry["properties"].get("label") == text]
    call(desktop, item, item["properties"]["Menu"], "com.canonical.dbusmenu.Event", str(ids[0]),
         "'clicked'", "<0>", "0")


def check_item(item):
    properties = item["properties"]
    check((properties["Id"], properties["Title"], properties["Category"], properties["Status"],
           properties["ItemIsMenu"]) == (IDENTIFIER, "Duskhaven", "ApplicationStatus", "Active", False),
          f"the item reads {({key: value for key, value in properties.items() if 'Pixmap' not in key})}")
    check(properties["ToolTip"][2] == "Duskhaven", f"the tooltip reads {properties['ToolTip']!r}")
    # The program's own icon, ARGB in network byte order.
    rgba = subprocess.run(["convert", ICON, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True, timeout=30).stdout
    argb = bytearray(len(rgba))
    argb[0::4], argb[1::4], argb[2::4], argb[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    pixmaps = properties["IconPixmap"]
    check([(width, height) for width, height, _ in pixmaps] == [(128, 128)],
          f"the item's pixmaps are {[(width, height) for width, height, _ in pixmaps]}")
    check(base64.b64decode(pixmaps[0][2]) == bytes(argb), "the item's pixmap is not the program's icon")
    check([entry["properties"].get("label") for entry in item["menu"]] == MENU_TEXTS,
          f"the item's menu is {item['menu']!r}")


def xembed_icons(desktop):
    """The program's icon windows on the XEmbed tray (its main window has the same name)."""
    return [window for window in desktop.xdotool("search", "--onlyvisible", "--name",
                                                 f"^{window_test.TITLE}$").split()
            if 0 < desktop.geometry(window).get("WIDTH", 400) < 400]


def spawn(desktop, args, env, **options):
    """A process of the desktop (ended with it) in an environment of its own."""
    process = subprocess.Popen(args, env=env, **options)
    desktop.processes.append(process)
    return process


def start(program, desktop, env=None):
    errors = os.path.join(desktop.folder, "program.err")
    process = spawn(desktop, [program], env or desktop.env, stderr=open(errors, "w"))
    process.errors = errors
    return process


def alive(process):
    if process.poll() is not None:
        with open(process.errors) as errors:
            raise Failure(f"the program ended with {process.returncode}: {errors.read()!r}")
    return True


def shown(process, desktop):
    return wait_for("the main window", lambda: alive(process) and desktop.visible_main_window(),
                    timeout=30)


def close(desktop, window):
    desktop.xdotool("windowactivate", "--sync", window)
    desktop.xdotool("key", "--clearmodifiers", "alt+F4")


def ends_with_saved_state(process, desktop, what):
    code = wait_for(f"the program to end after {what}",
                    lambda: process.poll() is not None and (process.returncode,), timeout=15)[0]
    check(code == 0, f"{what} ended the program with {code}")
    path = os.path.join(desktop.env["XDG_CONFIG_HOME"], IDENTIFIER, ".window-state.json")
    with open(path) as file:
        state = json.load(file)
    check(list(state) == ["main"], f"{what} wrote no window state")
    return state["main"]


def status_notifier(program, desktop):
    # Both kinds of host: only the StatusNotifierItem shows.
    trayer = desktop.start_tray()
    host = TrayHost(desktop)
    host.start()
    process = start(program, desktop)
    window = shown(process, desktop)
    item = host.registration(1)
    check_item(item)
    time.sleep(1.0)
    check(not xembed_icons(desktop), "an XEmbed icon shows beside the StatusNotifierItem")

    close(desktop, window)
    wait_for("a close request to hide the window", lambda: not desktop.visible_main_window())
    time.sleep(0.5)
    alive(process)
    call(desktop, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
    wait_for("Activate to show and focus the window", lambda: desktop.visible_main_window() and
             desktop.xdotool("getactivewindow") == window)

    # The watcher goes: the XEmbed tray takes over; it comes back: the item registers again and
    # the XEmbed icon goes.
    check(len(host.items()) == 1, f"the item registered {len(host.items())} times with one watcher")
    host.stop()
    wait_for("the XEmbed icon once the watcher is gone", lambda: xembed_icons(desktop))
    host.start()
    item = host.registration(2)
    wait_for("the XEmbed icon to go once the watcher is back", lambda: not xembed_icons(desktop))
    check_item(item)

    # Hidden in the tray when every host goes: the window comes back, shown and focused, once
    # the last one has gone.
    close(desktop, window)
    wait_for("a close request to hide the window", lambda: not desktop.visible_main_window())
    host.stop()
    wait_for("the XEmbed icon once the watcher is gone", lambda: xembed_icons(desktop))
    time.sleep(0.5)
    check(not desktop.visible_main_window(), "the window came back while a tray host remained")
    trayer.terminate()
    trayer.wait(10)
    wait_for("the window to come back within 2 s of the last tray host going",
             lambda: desktop.visible_main_window() and desktop.xdotool("getactivewindow") == window,
             timeout=2)
    alive(process)
    host.start()
    item = host.registration(3)

    choose(desktop, item, "Quit Duskhaven")
    ends_with_saved_state(process, desktop, "the menu's quit")


def no_host(program, desktop):
    process = start(program, desktop)
    window = shown(process, desktop)
    time.sleep(1.0)
    # Minimized as any window: still on the desktop, iconic, not withdrawn.
    desktop.xdotool("windowminimize", "--sync", window)
    wait_for("a minimize to iconify the window",
             lambda: "Iconic" in run("xprop", "-id", window, "WM_STATE", env=desktop.env))
    time.sleep(0.5)
    check("Iconic" in run("xprop", "-id", window, "WM_STATE", env=desktop.env),
          "the minimized window was withdrawn")
    desktop.xdotool("windowactivate", "--sync", window)
    wait_for("the window to come back", desktop.visible_main_window)

    # A tray host that appears brings back hiding to the tray; one that goes takes it away.
    trayer = desktop.start_tray()
    wait_for("the XEmbed icon", lambda: xembed_icons(desktop))
    close(desktop, window)
    wait_for("a close request to hide the window", lambda: not desktop.visible_main_window())
    time.sleep(0.5)
    alive(process)
    desktop.click_tray(1)
    wait_for("a left click on the tray icon to show the window", desktop.visible_main_window)
    trayer.terminate()
    trayer.wait(10)
    wait_for("the XEmbed icon to go with its tray", lambda: not xembed_icons(desktop))

    close(desktop, window)
    saved = ends_with_saved_state(process, desktop, "a close request without a tray")
    check(saved["visible"], f"the window closed without a tray was saved as {saved}")


def wayland(program, desktop):
    # Weston nested in the virtual X display: a Wayland compositor with a seat, as desktops have.
    runtime = os.path.join(desktop.folder, "runtime")
    os.mkdir(runtime, 0o700)
    socket = "wayland-duskhaven"
    spawn(desktop, ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={socket}",
                    "--idle-time=0", "--width=1400", "--height=1100"],
          dict(desktop.env, XDG_RUNTIME_DIR=runtime), stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    wait_for("the Wayland compositor", lambda: os.path.exists(os.path.join(runtime, socket)))
    # Services the bus starts for the program (the accessibility bus) keep their sockets in this
    # session's runtime folder too, not in one that other sessions on the machine share.
    check(run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
              f"{{'XDG_RUNTIME_DIR': '{runtime}'}}", env=desktop.env) == "()",
          "the bus took no activation environment")
    host = TrayHost(desktop)
    host.start()
    # Without DISPLAY the toolkit can only start on the Wayland backend.
    env = {key: value for key, value in desktop.env.items() if key != "DISPLAY"}
    env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket)
    process = start(program, desktop, env)
    item = host.registration(1)
    check_item(item)
    # The page ran in the webview: its navigation away reached the default handler.
    wait_for("the page's navigation in the default handler", lambda: alive(process) and any(
        url == window_test.EXTERNAL_URL for _, url in window_test.opened_urls(desktop)))
    choose(desktop, item, "Quit Duskhaven")
    ends_with_saved_state(process, desktop, "the menu's quit on Wayland")
    with open(process.errors) as errors:
        complaints = [line for line in errors.read().splitlines()
                      if "CRITICAL" in line or "WARNING" in line.upper()]
    check(not complaints, f"the program complained on Wayland: {complaints!r}")


SCENARIOS = {"status-notifier": status_notifier, "no-host": no_host, "wayland": wayland}


if __name__ == "__main__":
    # The shell test's desktop without its tray host: each scenario starts the hosts it needs.
    sys.exit(window_test.run_scenario(SCENARIOS[sys.argv[2]], tray=False))
