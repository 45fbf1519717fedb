#!/usr/bin/env python3
"""The real program remembers its window's place: move and resize the window, quit from the
tray, check the file, start again and find the window where it was.

Usage: dbus-run-session -- window_state_window_test.py <shell window test script> <program>.
"""
import importlib.util
import json
import os
import subprocess
import sys
import time

spec = importlib.util.spec_from_file_location("window_test", sys.argv[1])
window_test = importlib.util.module_from_spec(spec)
spec.loader.exec_module(window_test)
Failure, check, wait_for = window_test.Failure, window_test.check, window_test.wait_for


def read_state(desktop):
    path = os.path.join(desktop.env["XDG_CONFIG_HOME"], "com.quillmora.varnholt", ".window-state.json")
    with open(path, "rb") as state:
        text = state.read().decode()
    check(not text.endswith("\n"), "the file ends with a line break")
    return json.loads(text)


def start(program, desktop):
    process = desktop.spawn(program, stderr=subprocess.PIPE, text=True)

    def shown():
        if process.poll() is not None:
            raise Failure(f"the program ended with {process.returncode}: {process.stderr.read()!r}")
        return desktop.visible_main_window()

    window = wait_for("the main window", shown, timeout=30)
    # Let the window manager place and map it before it is observed.
    time.sleep(1.0)
    return process, window


def quit_from_tray(process, desktop):
    desktop.click_tray(3)
    time.sleep(0.5)
    desktop.xdotool("key", "Down", "Down", "Return")
    code = wait_for("the program to quit", lambda: process.poll() is not None and (process.returncode,),
                    timeout=15)[0]
    check(code == 0, f"quitting ended with {code}")


def client_area(desktop, window):
    geometry = desktop.geometry(window)
    return geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]


def scenario(program, desktop):
    process, window = start(program, desktop)
    desktop.xdotool("windowsize", "--sync", window, "1000", "700")
    desktop.xdotool("windowmove", "--sync", window, "150", "120")
    time.sleep(0.5)
    placed = client_area(desktop, window)
    check(placed[2:] == (1000, 700), f"the window was not resized: {placed}")
    quit_from_tray(process, desktop)

    state = read_state(desktop)
    check(list(state) == ["main"], f"records {list(state)}")
    main = state["main"]
    check(list(main) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                         "decorated", "fullscreen"], f"keys {list(main)}")
    check((main["width"], main["height"], main["visible"], main["maximized"]) == (1000, 700, True, False),
          f"saved {main}")

    # A position taken from the client area instead of the frame would shift by the frame here.
    window_test.wait_for(f"port {window_test.PORT} to be free", window_test.port_bindable,
                         timeout=75, interval=0.5)
    process, window = start(program, desktop)
    restored = client_area(desktop, window)
    check(restored == placed, f"the window came back at {restored}, not {placed}")
    # Hidden to the tray when quitting: saved hidden, in the same place.
    desktop.xdotool("windowactivate", "--sync", window)
    desktop.xdotool("key", "--clearmodifiers", "alt+F4")
    wait_for("the window to hide", lambda: not desktop.visible_main_window())
    quit_from_tray(process, desktop)
    again = read_state(desktop)["main"]
    check([again[key] for key in ("width", "height", "x", "y", "visible")] ==
          [main[key] for key in ("width", "height", "x", "y")] + [False], f"saved {again} after {main}")


if __name__ == "__main__":
    sys.exit(window_test.run_scenario(scenario))
