#!/usr/bin/env python3
"""The page's own work in the real program: its downloads land beside the user's files without
touching them (and other sites' downloads land nowhere), its work in flight survives its
navigations to other hosts, and mail and phone links reach the desktop while the page stays.

Usage: page_work_window_test.py <shell window test script> <page work fixture program>. Runs as
root, in the namespaces of frames_window_test.py with its TLS set-up, for the service's host and
another site's.
"""
import http.server
import importlib.util
import os
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse

spec = importlib.util.spec_from_file_location(
    "frames_window_test", os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames_window_test.py"))
frames = importlib.util.module_from_spec(spec)
spec.loader.exec_module(frames)
window_test = frames.window_test
check, wait_for = window_test.check, window_test.wait_for

SERVICE_HOST = frames.SERVICE_HOST
HOSTS = [SERVICE_HOST, "frame.example", "other.example"]
SLOW_SECONDS = 4
UPLOAD_BYTES = 4 * 1024 * 1024
REPORT = random.Random(7).randbytes(300 * 1024)
USER_FILES = {name: f"the user's own {name}\n".encode() for name in ("report.txt", "cut.bin", "evil.txt")}
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c63f8cfc0f01f0005000201a7f0b1d60000000049454e44ae426082")
WORK_DONE = f"fetch:done,upload:200:{UPLOAD_BYTES},image:load,frame:loaded"
ATTACHMENT_FRAME = """<!doctype html><script>
var link = document.createElement("a");
link.href = URL.createObjectURL(new Blob(["from another site"]));
link.download = "evil.txt";
document.documentElement.appendChild(link);
link.click();
link.href = "data:text/plain,from%20another%20site";
link.click();
setTimeout(function () { location.href = "/attachment"; }, 300);
</script>"""
SLOW_FRAME = "<!doctype html><script>top.postMessage(location.hash.slice(1), '*')</script>"


class Service:
    """The service and the other site on 127.0.0.1:443; records (host, path) of every request and
    the page's reports."""

    def __init__(self, folder):
        self.requests, self.reports = [], []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, status, body=b"", content_type="text/html", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def attachment(self, name, body):
                self.answer(200, body, "application/octet-stream",
                            [("Content-Disposition", f'attachment; filename="{name}"')])

            def do_GET(self):
                host = self.headers.get("Host", "").split(":")[0]
                path = urllib.parse.urlsplit(self.path).path
                service.requests.append((host, path))
                if (host, path) == (SERVICE_HOST, "/api/report"):
                    service.reports.append(urllib.parse.unquote(urllib.parse.urlsplit(self.path).query))
                    self.answer(204)
                elif (host, path) == (SERVICE_HOST, "/api/files/report.txt"):
                    self.attachment("report.txt", REPORT)
                elif (host, path) == (SERVICE_HOST, "/api/files/cut.bin"):
                    # A download the server breaks off: a megabyte announced, 64 KiB sent.
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="cut.bin"')
                    self.send_header("Content-Length", str(1024 * 1024))
                    self.end_headers()
                    self.wfile.write(bytes(64 * 1024))
                    self.wfile.flush()
                    time.sleep(0.5)
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                elif (host, path) == (SERVICE_HOST, "/api/slow"):
                    time.sleep(SLOW_SECONDS)
                    self.answer(200, b"done", "text/plain")
                elif (host, path) == ("frame.example", "/slow.png"):
                    time.sleep(SLOW_SECONDS)
                    self.answer(200, PNG, "image/png")
                elif (host, path) == ("frame.example", "/slow-frame"):
                    time.sleep(SLOW_SECONDS)
                    self.answer(200, SLOW_FRAME.encode())
                elif (host, path) == ("frame.example", "/attachment-frame"):
                    self.answer(200, ATTACHMENT_FRAME.encode())
                elif (host, path) == ("frame.example", "/attachment"):
                    self.attachment("evil.txt", b"from another site")
                else:
                    self.answer(404)

            def do_POST(self):
                host = self.headers.get("Host", "").split(":")[0]
                service.requests.append((host, self.path))
                length = int(self.headers.get("Content-Length", "0"))
                received = len(self.rfile.read(length)) if length else len(self.read_chunked())
                time.sleep(SLOW_SECONDS)
                self.answer(200, str(received).encode(), "text/plain")

            def read_chunked(self):
                body = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0], 16)
                    body += self.rfile.read(size)
                    self.rfile.readline()
                    if size == 0:
                        return body

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def report(self, prefix, running, timeout=60):
        return wait_for(f"the page's report {prefix!r}", lambda: running.running() and next(
            (text for text in self.reports if text.startswith(prefix)), None), timeout=timeout)

    def close(self):
        self.server.shutdown()


def download_folder(desktop):
    """The home folder is the configured download folder, so downloads go to ~/Downloads, which
    holds files of the user's own."""
    home = os.path.join(desktop.folder, "home")
    folder = os.path.join(home, "Downloads")
    os.makedirs(folder)
    for name, content in USER_FILES.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(content)
    with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/"\n')
    desktop.env["HOME"] = home
    return folder


def contents(folder):
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            result[name] = file.read()
    return result


def scenario(desktop, service, program):
    downloads = download_folder(desktop)
    running = frames.Program(desktop, program, "page-work")
    check(service.report("api:", running) == "api:undefined,false",
          f"the page sees the navigation interface: {service.reports!r}")

    service.report("downloads-started", running)
    wait_for("the page's downloads", lambda: {"report (1).txt", "notes.txt"} <= set(os.listdir(downloads)))
    time.sleep(2)
    expected = dict(USER_FILES, **{"report (1).txt": REPORT, "notes.txt": b"notes from the page\n",
                                   "data.txt": b"data from the page\n"})
    found = contents(downloads)
    check(found == expected, f"the download folder holds {({name: len(data) for name, data in found.items()})}")
    check(("frame.example", "/attachment") in service.requests and
          (SERVICE_HOST, "/api/files/cut.bin") in service.requests,
          f"the service did not see every download: {service.requests!r}")

    check(service.report("script:", running) == "script:" + WORK_DONE,
          f"work in flight during a scripted navigation: {service.reports!r}")
    service.report("click-now", running)
    window = desktop.geometry(running.window)
    desktop.xdotool("mousemove", "--sync", str(window["X"] + window["WIDTH"] // 2),
                    str(window["Y"] + window["HEIGHT"] // 2))
    desktop.xdotool("click", "1")
    check(service.report("click:", running) == "click:" + WORK_DONE,
          f"work in flight during a clicked navigation: {service.reports!r}")

    check(service.report("mail:", running) == "mail:" + WORK_DONE,
          f"work in flight during mail and phone links: {service.reports!r}")
    service.report("still-here", running)
    opened = frames.opened(desktop)
    check(opened == ["https://other.example/away", "https://other.example/clicked",
                     "mailto:someone@example.org", "tel:+15551234567"],
          f"the desktop's handlers got {opened!r}")
    check(not [host for host, _ in service.requests if host == "other.example"],
          f"the webview itself went to the other host: {service.requests!r}")
    check(desktop.visible_main_window() == running.window, "the window did not stay")
    running.stop()


if __name__ == "__main__":
    sys.exit(frames.run_in_namespaces(scenario, Service, HOSTS, 300))
