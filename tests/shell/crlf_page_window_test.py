#!/usr/bin/env python3
"""The real program serving a page whose line breaks are CR LF: the page's inline script runs
under the page's own policy (it sends the window elsewhere, which the default handler records).

Usage: dbus-run-session -- crlf_page_window_test.py <shell window test script> <program>.
"""
import importlib.util
import sys

spec = importlib.util.spec_from_file_location("window_test", sys.argv[1])
window_test = importlib.util.module_from_spec(spec)
spec.loader.exec_module(window_test)
check, wait_for = window_test.check, window_test.wait_for

INLINE_SCRIPT_URL = "https://example.org/crlf-page?inline-script=ran"


def scenario(program, desktop):
    wait_for(f"port {window_test.PORT} to be free", window_test.port_bindable, timeout=120,
             interval=0.5)
    process = desktop.spawn(program)

    def navigated():
        check(process.poll() is None, f"the program ended with {process.returncode}")
        return window_test.opened_urls(desktop)

    opened = wait_for("the inline script's navigation in the default handler", navigated, timeout=30)
    check([url for _, url in opened] == [INLINE_SCRIPT_URL], f"default handler got {opened!r}")


def main():
    # The shell test's desktop and its clean-up, with this scenario; already inside a D-Bus
    # session.
    window_test.scenario = scenario
    sys.argv.insert(-1, "--inside")
    return window_test.main()


if __name__ == "__main__":
    sys.exit(main())
