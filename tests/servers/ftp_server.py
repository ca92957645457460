#!/usr/bin/env python3
"""FTP server (pyftpdlib) for the transfer tests and benchmarks.

Usage: ftp_server.py ROOT. Serves ROOT read-only to anonymous users on 127.0.0.1, on a free
port, prints "PORT <port>" and runs until its standard input reaches end of file, so it stops
with the program that started it. The user name "anonymous" is taken in any letter case, as
common servers do. SIZE of a file whose name begins with "garbage-size" answers "213 size
unknown" instead of a number. RETR of a file whose name begins with "stall" opens the transfer
and never sends a byte; pyftpdlib's data channel time-out ends it after a few minutes.
"""

import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    def ftp_USER(self, line):
        if line.lower() == "anonymous":
            line = "anonymous"
        return super().ftp_USER(line)

    def ftp_SIZE(self, path):
        if os.path.basename(path).startswith("garbage-size"):
            self.respond("213 size unknown")
            return None
        return super().ftp_SIZE(path)

    def ftp_RETR(self, file):
        if os.path.basename(file).startswith("stall"):
            self.respond("150 File status okay. About to open data connection.")
            return None
        return super().ftp_RETR(file)


def main():
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(sys.argv[1]), perm="elr")
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
