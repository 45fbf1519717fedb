#!/usr/bin/env python3
"""The real program serving a page whose line breaks are CR LF: the page's inline script runs
under the page's own policy (it sends the window elsewhere, which the default handler records).

Usage: dbus-run-session -- crlf_page_window_test.py <shell window test script> <program>.
"""
import importlib.util
import os
import subprocess
import sys

spec = importlib.util.spec_from_file_location("window_test", sys.argv[1])
window_test = importlib.util.module_from_spec(spec)
spec.loader.exec_module(window_test)
Failure, check, wait_for = window_test.Failure, window_test.check, window_test.wait_for

INLINE_SCRIPT_URL = "https://example.org/crlf-page?inline-script=ran"


def scenario(program, desktop):
    errors_path = os.path.join(desktop.folder, "program.err")
    process = desktop.spawn(program, stderr=open(errors_path, "w"))

    def running():
        if process.poll() is not None:
            with open(errors_path) as errors:
                raise Failure(f"the program ended with {process.returncode}: {errors.read()!r}")
        return True

    wait_for("the main window", lambda: running() and desktop.visible_main_window(), timeout=30)
    opened = wait_for("the inline script's navigation in the default handler",
                      lambda: running() and window_test.opened_urls(desktop))
    check([url for _, url in opened] == [INLINE_SCRIPT_URL], f"default handler got {opened!r}")


def main():
    try:
        wait_for(f"port {window_test.PORT} to be free", window_test.port_bindable, timeout=120,
                 interval=0.5)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    # The shell test's desktop and its clean-up, with this scenario; already inside a D-Bus
    # session.
    window_test.scenario = scenario
    sys.argv.insert(-1, "--inside")
    return window_test.main()


if __name__ == "__main__":
    sys.exit(main())
