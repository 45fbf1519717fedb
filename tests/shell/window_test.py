#!/usr/bin/env python3
"""The real program on a virtual X display with a window manager and a tray host.

Usage: window_test.py <program>. Runs itself again inside dbus-run-session. Prints the start-up
figures (exec to port bound, exec to first paint, resident memory with the webview processes).
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PORT = 43817
TITLE = "Duskhaven"
EXTERNAL_URL = "https://example.org/landing?from=fixture#painted"
BRIDGE_URL = "https://example.net/bridge"
FIXTURE_COLOUR = (0x3A, 0x6E, 0xA5)


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=20.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def port_bound():
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


def port_bindable():
    # Bound as the gateway binds it: only another listener on the port keeps it taken.
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", PORT))
            return True
        except OSError:
            return False


def run(*args, env=None):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=30)
    return done.stdout.strip() if done.returncode == 0 else ""


class Desktop:
    """Xvfb, openbox and trayer (unless `tray` is false), plus the test's own XDG folders with a
    recording handler for web, mail and phone URLs."""

    def __init__(self, folder, tray=True):
        self.folder = folder
        self.processes = []
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24",
                                 "-nolisten", "tcp"], stdout=subprocess.PIPE, text=True)
        self.processes.append(xvfb)
        display = xvfb.stdout.readline().strip()
        if not display:
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + display,
                        XDG_DATA_HOME=os.path.join(folder, "data"),
                        XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_CACHE_HOME=os.path.join(folder, "cache"))
        self.opened = os.path.join(folder, "opened.txt")
        self._register_url_handler()
        self.spawn("openbox")
        wait_for("the window manager", lambda: run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                   env=self.env).count("window id"))
        if tray:
            self.start_tray()
        # A notification server that records each call (the system's python carries dbusmock).
        self.notifications = os.path.join(folder, "notifications.log")
        self.spawn("/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                   "-l", self.notifications)
        wait_for("the notification server", lambda: "org.freedesktop.Notifications" in run(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames", env=self.env))

    def _register_url_handler(self):
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        recorder = os.path.join(self.folder, "record-url")
        with open(recorder, "w") as script:
            script.write(f'#!/bin/sh\necho "$(date +%s.%N) $1" >> "{self.opened}"\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(applications, "test-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                        f"Exec={recorder} %u\nNoDisplay=true\n"
                        "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                        "x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\n"
                           "x-scheme-handler/http=test-browser.desktop\n"
                           "x-scheme-handler/https=test-browser.desktop\n"
                           "x-scheme-handler/mailto=test-browser.desktop\n"
                           "x-scheme-handler/tel=test-browser.desktop\n")

    def start_tray(self):
        """Starts trayer, an XEmbed tray host, and answers its process."""
        process = self.spawn("trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                             "request", "--height", "32")
        wait_for("the tray host", self.tray_window)
        return process

    def spawn(self, *args, **options):
        process = subprocess.Popen(args, env=self.env, **options)
        self.processes.append(process)
        return process

    def xdotool(self, *args):
        return run("xdotool", *args, env=self.env)

    def tray_window(self):
        windows = self.xdotool("search", "--class", "trayer").split()
        return windows[-1] if windows else ""

    def geometry(self, window):
        return {key: int(value) for key, value in
                (line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window).split())}

    def visible_main_window(self):
        # The tray icon's embedded window carries the application name too; it is icon-sized.
        for window in self.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$").split():
            if self.geometry(window).get("WIDTH", 0) >= 400:
                return window
        return ""

    def click_tray(self, button):
        geometry = self.geometry(self.tray_window())
        x = geometry["X"] + geometry["WIDTH"] // 2
        y = geometry["Y"] + geometry["HEIGHT"] // 2
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    def screenshot(self, name):
        path = os.path.join(self.folder, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=30)
        return path

    def pixel(self, path, x, y):
        text = run("convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-")
        # "0,0: (58,110,165)  #3A6EA5  srgb(58,110,165)"
        hex_colour = text.splitlines()[-1].split("#")[1][:6]
        return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


def process_tree(root_pid):
    """A process and every descendant (the webview's own processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError):
                pass
    tree, pending = [], [root_pid]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def resident_kib(root_pid):
    """VmRSS of a process and every descendant."""
    total = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def opened_urls(desktop):
    try:
        with open(desktop.opened) as lines:
            return [line.split(" ", 1) for line in lines.read().splitlines()]
    except FileNotFoundError:
        return []


# app_name replaces_id app_icon summary body actions hints expire_timeout
NOTIFY_CALL = re.compile(r' Notify "([^"]*)" \d+ "([^"]*)" "([^"]*)" "([^"]*)" \[\] \{(.*)\} (-?\d+)$')


def notify_calls(desktop):
    try:
        with open(desktop.notifications) as lines:
            return [match.groups() for match in map(NOTIFY_CALL.search, lines.read().splitlines()) if match]
    except FileNotFoundError:
        return []


def has_line(text, start):
    # The toolkit may write warnings of its own around the program's line.
    return any(line.startswith(start) for line in text.splitlines())


def check(condition, message):
    if not condition:
        raise Failure(message)


def scenario(program, desktop):
    without_display = {key: value for key, value in desktop.env.items() if key != "DISPLAY"}
    headless = subprocess.run([program], env=without_display, capture_output=True, text=True,
                              timeout=30)
    check(headless.returncode == 101 and
          has_line(headless.stderr, "error while building Duskhaven: "),
          f"without a display: {headless.returncode} {headless.stderr!r}")

    # The port is fixed and shared: wait a while for another user to finish, then give up.
    wait_for(f"port {PORT} to be free (another program listens on it)", port_bindable,
             timeout=120, interval=0.2)
    started_wall, started = time.time(), time.monotonic()
    errors_path = os.path.join(desktop.folder, "program.err")
    first = desktop.spawn(program, stderr=open(errors_path, "w"))

    def running():
        if first.poll() is not None:
            with open(errors_path) as errors:
                raise Failure(f"the program ended with {first.returncode}: {errors.read()!r}")
        return True

    wait_for("the gateway port", lambda: running() and port_bound(), timeout=30, interval=0.002)
    port_ms = (time.monotonic() - started) * 1000

    window = wait_for("the main window", lambda: running() and desktop.visible_main_window(),
                      timeout=30)
    # The page navigates away right after its first paint; that navigation must reach the
    # default handler as its full text while the window keeps the gateway page. The page then
    # opens a URL through the command bridge.
    opened = wait_for("both URLs in the default handler",
                      lambda: len(opened_urls(desktop)) >= 2 and opened_urls(desktop))
    urls = {url: float(stamp) for stamp, url in opened}
    check(sorted(urls) == sorted([EXTERNAL_URL, BRIDGE_URL]), f"default handler got {opened!r}")
    paint_ms = (urls[EXTERNAL_URL] - started_wall) * 1000
    # The page's `new Notification("t", {body: "b <i>&</i> 2"})`: no image, no sound, the body
    # shown as text by a server that reads markup; this program runs from its build tree, so it
    # is named by its own program name and claims no desktop entry.
    app_name, icon, summary, body, hints, _ = wait_for("the page's notification",
                                                      lambda: notify_calls(desktop))[0]
    check((app_name, icon, summary, body) ==
          (os.path.basename(program), "", "t", "b &lt;i&gt;&amp;&lt;/i&gt; 2"),
          f"the notification server got {(app_name, icon, summary, body)!r}")
    check('"suppress-sound": True' in hints and "desktop-entry" not in hints
          and "image" not in hints, f"the notification's hints are {hints!r}")
    time.sleep(1.0)
    check(len(notify_calls(desktop)) == 1, "the page's one notification was sent more than once")
    check(first.poll() is None, "the program ended after the external navigation")
    check(desktop.visible_main_window() == window, "the window did not stay")

    geometry = desktop.geometry(window)
    check((geometry["WIDTH"], geometry["HEIGHT"]) == (1200, 950),
          f"the window opened at {geometry['WIDTH']}x{geometry['HEIGHT']}")
    centre = (geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + geometry["HEIGHT"] // 2)
    shot = desktop.screenshot("running.png")
    colours = int(run("identify", "-format", "%k", shot) or 0)
    check(colours > 2, f"the screenshot is blank ({colours} colours)")
    check(desktop.pixel(shot, *centre) == FIXTURE_COLOUR,
          "the window does not show the gateway's page")
    rss_mib = resident_kib(first.pid) / 1024

    second = desktop.spawn(program, stderr=subprocess.PIPE, text=True)
    _, errors = second.communicate(timeout=30)
    check(second.returncode == 101, f"a second copy ended with {second.returncode}")
    check(has_line(errors, "Failed to setup app: error encountered during setup hook: "),
          f"a second copy wrote {errors!r}")
    check(first.poll() is None, "the first copy ended when the second started")

    desktop.xdotool("windowsize", "--sync", window, "300", "200")
    time.sleep(0.5)
    shrunk = desktop.geometry(window)
    check(shrunk["WIDTH"] >= 800 and shrunk["HEIGHT"] >= 600,
          f"the window shrank to {shrunk['WIDTH']}x{shrunk['HEIGHT']}")

    check(os.listdir(os.path.join(desktop.env["XDG_DATA_HOME"], "com.quillmora.varnholt")),
          "no webview profile in the identifier's data folder")

    # A minimized window is only iconic; a hidden one is withdrawn from the desktop.
    desktop.xdotool("windowminimize", "--sync", window)
    wait_for("a minimize to hide the window", lambda: not desktop.visible_main_window() and
             "Iconic" not in run("xprop", "-id", window, "WM_STATE", env=desktop.env))
    desktop.click_tray(1)
    wait_for("a left click on the tray icon to restore the window", desktop.visible_main_window)

    for attempt in (1, 2):
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("key", "--clearmodifiers", "alt+F4")
        wait_for(f"close request {attempt} to hide the window",
                 lambda: not desktop.visible_main_window())
        time.sleep(0.5)
        check(first.poll() is None, "the program ended on a close request")
        desktop.click_tray(1)
        wait_for("a left click on the tray icon to show the window", desktop.visible_main_window)

    desktop.xdotool("windowactivate", "--sync", window)
    desktop.xdotool("key", "--clearmodifiers", "alt+F4")
    wait_for("the window to hide before quitting", lambda: not desktop.visible_main_window())
    desktop.click_tray(3)
    time.sleep(0.5)
    desktop.xdotool("key", "Down", "Down", "Return")
    code = wait_for("the program to quit from the tray menu",
                    lambda: first.poll() is not None and (first.returncode,), timeout=15)[0]
    check(code == 0, f"quitting from the tray ended with {code}")
    check(not port_bound(), "the port is still bound after quitting")

    print(f"exec to port bound: {port_ms:.0f} ms")
    print(f"exec to first paint (page navigation seen by the handler): {paint_ms:.0f} ms")
    print(f"resident memory with webview processes after load: {rss_mib:.0f} MiB")


def main(tray=True):
    program = os.path.abspath(sys.argv[-1])
    if "--inside" not in sys.argv:
        return subprocess.run(["dbus-run-session", "--", sys.executable, __file__, "--inside",
                               program], timeout=240).returncode
    folder = tempfile.mkdtemp(prefix="duskhaven-window-")
    desktop = None
    try:
        desktop = Desktop(folder, tray=tray)
        scenario(program, desktop)
        print("PASS")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL: {failure} (files in {folder})", file=sys.stderr)
        folder = None
        return 1
    finally:
        if desktop:
            desktop.close()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def run_scenario(other_scenario, tray=True):
    """For other test scripts, already inside a D-Bus session of their own and with the program
    last on their command line: waits for the port, then runs `other_scenario(program, desktop)`
    on this test's desktop, with its clean-up."""
    try:
        wait_for(f"port {PORT} to be free", port_bindable, timeout=75, interval=0.5)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    global scenario
    scenario = other_scenario
    sys.argv.insert(-1, "--inside")
    return main(tray)


if __name__ == "__main__":
    sys.exit(main())
