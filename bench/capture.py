#!/usr/bin/python3
"""Captures real replies of the throwaway engine, byte for byte, as the
templates of the fake engine's canned replies.

usage: capture.py SOCKET OUT_DIR CONTAINER

Writes OUT_DIR/inspect.reply, list.reply, images.reply and version.reply: each the whole
reply (head and body, framing as the engine sent it) to a request made with
"Connection: close", so that the end of the reply is the end of the stream.
"""

import os
import socket
import sys


def fetch(sock_path, path):
    request = ("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path).encode()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(sock_path)
    s.sendall(request)
    parts = []
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        parts.append(piece)
    s.close()
    reply = b"".join(parts)
    if not reply.startswith(b"HTTP/1.1 200"):
        raise SystemExit("capture.py: %s: %r" % (path, reply[:200]))
    return reply


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sock_path, out_dir, container = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    for name, path in (("inspect", "/containers/%s/json" % container),
                       ("list", "/containers/json?all=1"),
                       ("images", "/images/json"), ("version", "/version")):
        with open(os.path.join(out_dir, name + ".reply"), "wb") as out:
            out.write(fetch(sock_path, path))


if __name__ == "__main__":
    main()
