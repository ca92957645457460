#!/usr/bin/env python3
"""The demo's servers on loopback: the maker's web server, the file mirror, the download host
(HTTP) and an FTP server, each serving one folder of ROOT.

Usage: demo_servers.py ROOT ENV_FILE

Binds 127.0.0.1 on four free ports and serves ROOT/web, ROOT/mirror, ROOT/download (HTTP) and
ROOT/ftp (FTP, anonymous, read-only; the user name "anonymous" in any letter case). Once all
four listen it writes ENV_FILE (replacing it whole) with the lines
  export TANDREL_WEB_URL=http://127.0.0.1:PORT
  export TANDREL_MIRROR_URL=...  export TANDREL_DOWNLOAD_URL=...  export TANDREL_DEMO_FTP_URL=...
and serves until it is stopped (SIGTERM or Ctrl-C). Files are read at each request, so the
content may be written after the start.

HTTP answers GET and HEAD with Content-Length; a single "Range: bytes=a-[b]" range gives 206
with Content-Range, a range past the end 416. A missing file gives 404 with Content-Length 0,
so a size query of it reads 0. "/" is index.html.
"""

import http.server
import logging
import os
import re
import signal
import sys
import threading
import urllib.parse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")
BLOCK = 1 << 16


def http_handler(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "TandrelDemo/1"
        timeout = 60

        def log_message(self, form, *args):
            sys.stderr.write("%s %s\n" % (os.path.basename(root), form % args))

        def file_path(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if path.endswith("/"):
                path += "index.html"
            parts = [p for p in path.split("/") if p]
            if any(p in (".", "..") for p in parts):
                return None
            full = os.path.join(root, *parts)
            return full if os.path.isfile(full) else None

        def answer(self, code, length, headers=()):
            self.send_response(code)
            self.send_header("Content-Length", str(length))
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Accept-Ranges", "bytes")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()

        def serve(self, body):
            path = self.file_path()
            if path is None:
                self.answer(404, 0)
                return
            size = os.path.getsize(path)
            start, end, code, headers = 0, size - 1, 200, []
            match = RANGE.match(self.headers.get("Range", "").strip())
            if match:
                start = int(match.group(1))
                if match.group(2):
                    end = min(int(match.group(2)), size - 1)
                if start >= size or start > end:
                    self.answer(416, 0, [("Content-Range", "bytes */%d" % size)])
                    return
                code = 206
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
            self.answer(code, end - start + 1, headers)
            if not body:
                return
            with open(path, "rb") as f:
                f.seek(start)
                left = end - start + 1
                while left > 0:
                    chunk = f.read(min(BLOCK, left))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)

        def do_GET(self):
            self.serve(True)

        def do_HEAD(self):
            self.serve(False)

    return Handler


class AnyCaseAnonymous(FTPHandler):
    def ftp_USER(self, line):
        if line.lower() == "anonymous":
            line = "anonymous"
        return super().ftp_USER(line)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: demo_servers.py ROOT ENV_FILE")
    root, env_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    logging.basicConfig(level=logging.WARNING)

    urls = []
    for name, variable in [("web", "TANDREL_WEB_URL"), ("mirror", "TANDREL_MIRROR_URL"),
                           ("download", "TANDREL_DOWNLOAD_URL")]:
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http_handler(folder))
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        urls.append((variable, "http://127.0.0.1:%d" % server.server_address[1]))

    ftp_folder = os.path.join(root, "ftp")
    os.makedirs(ftp_folder, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(ftp_folder, perm="elr")
    AnyCaseAnonymous.authorizer = authorizer
    ftp = FTPServer(("127.0.0.1", 0), AnyCaseAnonymous)
    urls.append(("TANDREL_DEMO_FTP_URL", "ftp://127.0.0.1:%d" % ftp.address[1]))

    temporary = env_file + ".tmp"
    with open(temporary, "w") as f:
        f.writelines("export %s=%s\n" % pair for pair in urls)
    os.replace(temporary, env_file)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        ftp.serve_forever(handle_exit=False)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
