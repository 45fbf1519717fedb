#!/usr/bin/env python3
"""Frames of other hosts inside the page load in the real program, while the window's own
navigations to other hosts still go to the default browser.

Usage: frames_window_test.py <shell window test script> <frames fixture program> <build tree>.
Runs as root: it starts itself again in private mount and network namespaces, where the system's
trusted certificates include the test's own authority and /etc/hosts sends the test's host names
to its local TLS server on port 443 (the service's host among them). The program runs from the
build tree, then copied where it has no module beside it, then installed by `cmake --install`
into a prefix inside the build tree. `run_in_namespaces` serves other window tests the same way.
"""
import fcntl
import http.server
import importlib.util
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Every stage takes the window test script first, after its own flag.
ARGUMENTS = sys.argv[2:] if sys.argv[1].startswith("--") else sys.argv[1:]
spec = importlib.util.spec_from_file_location("window_test", ARGUMENTS[0])
window_test = importlib.util.module_from_spec(spec)
spec.loader.exec_module(window_test)
Failure, check, wait_for = window_test.Failure, window_test.check, window_test.wait_for

SERVICE_HOST = "steading.quillmora.app"
HOSTS = [SERVICE_HOST, "frame.example", "third.example", "other.example", "report.example",
         "signin.example"]
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
MISSING_MODULE = "frame navigation module missing ("


def frame_page(message, inner=""):
    return f"<!doctype html><script>top.postMessage({message!r}, '*')</script>{inner}"


# (host, path) -> (status, Location or body)
ANSWERS = {
    ("frame.example", "/embed"): (200, frame_page(
        "embed", "<iframe src='https://third.example/nested'></iframe>")),
    ("third.example", "/nested"): (200, frame_page("nested")),
    ("frame.example", "/hop"): (200, "<!doctype html><script>"
                                     "location.href = 'https://third.example/landed'</script>"),
    ("third.example", "/landed"): (200, frame_page("landed")),
    ("frame.example", "/bounce"): (302, "https://other.example/bounced"),
    ("other.example", "/bounced"): (200, frame_page("bounced")),
    (SERVICE_HOST, "/auth/leave"): (302, "https://signin.example/start"),
}
REPORT = "https://report.example/frames?arrived="
ARRIVED = "bounced@other.example,embed@frame.example,landed@third.example,nested@third.example"
SIGN_IN = "https://signin.example/start"
STILL_HERE = "https://report.example/still-here"


class TlsServer:
    """Every test host on 127.0.0.1:443; records each request as (host, path)."""

    def __init__(self, folder):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host = self.headers.get("Host", "").split(":")[0]
                requests.append((host, self.path))
                status, text = ANSWERS.get((host, self.path), (404, ""))
                body = b"" if status == 302 else text.encode()
                self.send_response(status)
                if status == 302:
                    self.send_header("Location", text)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def make_certificates(folder, hosts):
    """An authority of the test's own and a server certificate it signs for every host."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Duskhaven frames test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=frame.example")
    with open(os.path.join(folder, "server.ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                         + ",".join(f"DNS:{host}" for host in hosts) + "\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    with open(SYSTEM_BUNDLE) as system, open(os.path.join(folder, "ca.pem")) as ours, \
            open(os.path.join(folder, "bundle.crt"), "w") as bundle:
        bundle.write(system.read() + ours.read())
    with open(os.path.join(folder, "hosts"), "w") as hosts_file:
        hosts_file.write("127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {host}\n" for host in hosts))


def network_up():
    """The new network namespace's loopback, plus one address that is not a loopback one: the
    webview resolves names only for address families the system has such an address of."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        # struct ifreq: the name, then a 24-byte union (the flags, or an address).
        request = struct.pack("16sh22x", b"lo", 0)
        flags = struct.unpack("16sh22x", fcntl.ioctl(control, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(control, 0x8914, struct.pack("16sh22x", b"lo", flags | 1))  # SIOCSIFFLAGS, up
        address = struct.pack("16sH2s4s16x", b"lo:1", socket.AF_INET, b"", socket.inet_aton("192.0.2.1"))
        fcntl.ioctl(control, 0x8916, address)  # SIOCSIFADDR


class Program:
    def __init__(self, desktop, path, name):
        self.errors_path = os.path.join(desktop.folder, name + ".err")
        wait_for(f"port {window_test.PORT} to be free", window_test.port_bindable, timeout=60,
                 interval=0.2)
        self.process = desktop.spawn(path, stderr=open(self.errors_path, "w"))
        self.window = wait_for(f"the main window of {name}",
                               lambda: self.running() and desktop.visible_main_window(), timeout=30)

    def errors(self):
        with open(self.errors_path) as errors:
            return errors.read()

    def running(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with {self.process.returncode}: {self.errors()!r}")
        return True

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def opened(desktop):
    return [url for _, url in window_test.opened_urls(desktop)]


def with_module(desktop, server, program):
    """Frames load where they are and stay there; the window's own navigations do not."""
    running = Program(desktop, program, "build-tree")
    wait_for("the page's last navigation in the default browser",
             lambda: running.running() and STILL_HERE in opened(desktop), timeout=40)
    check(opened(desktop) == [REPORT + ARRIVED, SIGN_IN, STILL_HERE],
          f"the default browser got {opened(desktop)!r}; the TLS server saw {server.requests!r}")
    check(set(ANSWERS) <= set(server.requests),
          f"the TLS server did not see every frame and the service: {server.requests!r}")
    # The window's navigations to other hosts were stopped before any request left, and the page
    # that made them is still the one shown (its last navigation came after both).
    check(not {"report.example", "signin.example"} & {host for host, _ in server.requests},
          f"the webview itself requested {server.requests!r}")
    check(not window_test.has_line(running.errors(), MISSING_MODULE), "the module was not found")
    check(desktop.visible_main_window() == running.window, "the window did not stay")
    running.stop()


def without_module(desktop, program):
    """A program with no module beside it says so, runs, and treats frames as the window's own."""
    copy = os.path.join(desktop.folder, "bin", os.path.basename(program))
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(program, copy)
    running = Program(desktop, copy, "copied")
    check(window_test.has_line(running.errors(), MISSING_MODULE),
          f"no line about the missing module: {running.errors()!r}")
    wait_for("the page's last navigation in the default browser",
             lambda: running.running() and STILL_HERE in opened(desktop), timeout=40)
    handed = opened(desktop)
    for url in ["https://frame.example/embed", "https://frame.example/hop",
                "https://frame.example/bounce", REPORT, SIGN_IN]:
        check(url in handed, f"{url} did not reach the default browser: {handed!r}")
    running.stop()


def modules_loaded(pid):
    """The frame navigation modules mapped by a process and its descendants (the web process)."""
    found = set()
    for current in window_test.process_tree(pid):
        try:
            with open(f"/proc/{current}/maps") as maps:
                found |= {line.split()[-1] for line in maps if "duskhaven_frame_navigation" in line}
        except OSError:
            pass
    return found


def installed(desktop, build_tree):
    """`cmake --install` puts the module where the installed program finds it; installed inside
    the build tree, the program still takes its own, not the build tree's."""
    prefix = os.path.join(build_tree, f"frames-test-prefix-{os.getpid()}")
    try:
        subprocess.run(["cmake", "--install", build_tree, "--prefix", prefix], check=True,
                       capture_output=True, timeout=120)
        running = Program(desktop, os.path.join(prefix, "bin", "duskhaven"), "installed")
        check(not window_test.has_line(running.errors(), MISSING_MODULE),
              f"the installed program did not find its module: {running.errors()!r}")
        loaded = wait_for("the web process to load the module",
                          lambda: modules_loaded(running.process.pid))
        check(all(path.startswith(prefix + os.sep) for path in loaded),
              f"the installed program's web process loaded {loaded}")
        running.stop()
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def scenario(desktop, server, program, build_tree):
    with_module(desktop, server, program)
    os.remove(desktop.opened)
    without_module(desktop, program)
    installed(desktop, build_tree)


def inside(folder, scenario, make_server, arguments):
    desktop = server = None
    try:
        desktop = window_test.Desktop(folder)
        server = make_server(folder)
        scenario(desktop, server, *arguments)
        print("PASS")
        return 0
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"FAIL: {failure} (files in {folder})", file=sys.stderr)
        return 1
    finally:
        if server:
            server.close()
        if desktop:
            desktop.close()


def run_in_namespaces(scenario, make_server, hosts, timeout):
    """Runs the calling script's `scenario(desktop, server, *arguments)` in the namespaces
    described above, inside a D-Bus session of its own, on the shell window test's desktop, with
    `make_server(folder)` serving the hosts. The calling script takes the window test script
    first, then its own arguments, which are paths."""
    script = os.path.abspath(sys.argv[0])
    stage, rest = sys.argv[1], ARGUMENTS
    if stage == "--inside":
        return inside(rest[1], scenario, make_server, rest[2:])
    if stage == "--namespace":
        folder = rest[1]
        network_up()
        for source, target in (("hosts", "/etc/hosts"), ("bundle.crt", SYSTEM_BUNDLE)):
            subprocess.run(["mount", "--bind", os.path.join(folder, source), target], check=True)
        return subprocess.run(["dbus-run-session", "--", sys.executable, script, "--inside",
                               *rest[:1], folder, *rest[2:]], timeout=timeout - 50).returncode
    folder = tempfile.mkdtemp(prefix="duskhaven-" + os.path.basename(script).split("_")[0] + "-")
    make_certificates(folder, hosts)
    code = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "--",
                           sys.executable, script, "--namespace", rest[0], folder,
                           *map(os.path.abspath, rest[1:])], timeout=timeout).returncode
    if code == 0:
        shutil.rmtree(folder, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(run_in_namespaces(scenario, TlsServer, HOSTS, 450))
