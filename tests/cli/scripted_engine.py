#!/usr/bin/env python3
"""A scripted Docker Engine on a Unix socket, for the tool's cases that a
real engine will not produce on demand (a 500 during a restart, a pull whose
events announce no size, an engine that takes the request and never answers).

    scripted_engine.py SOCKET SCRIPT.json

SCRIPT maps "METHOD PATH" (the path percent-decoded, without its query) to a
list of replies [status, body]; each request takes the next reply of its
route, and the last one stays. A body {"lines": [...]} is sent as one JSON
value per line (a progress stream); a body {"upgrade": "silent", "record":
FILE} answers 101 UPGRADED, as the engine starts an exec session, and then
sends nothing more on that connection, appending what it receives there to
FILE; any other body as JSON. An unscripted
request gets a 500 that names it. SCRIPT "silent" reads requests and never
answers. A body {"head_then_silent": true} sends the reply's head alone
(status 101 as the engine's "UPGRADED", any other with a chunked body) and
then stays silent with the connection open; {"silent": true} sends nothing;
{"frames_then_silent": [TEXT, ...]} sends the head of a log stream and each
TEXT as one standard-output frame of it (stream byte, three zeros, length),
then stays silent.
Each request is written to SOCKET.requests ("METHOD PATH" a line) once it
was answered (or, for a silent one, taken). The socket appears once the
engine listens; it runs until killed. The library asks a connection's API
version first ("GET /version", unversioned) and puts "/v1.41" before every
later path: the engine answers the first itself unless SCRIPT has a route
"GET /version" (it is not written to SOCKET.requests), and routes and
records the others by their path after the version.
"""
import json
import os
import re
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

# The engine's own answer to the library's version question.
VERSION = {"Version": "20.10.24", "ApiVersion": "1.41", "MinAPIVersion": "1.12", "Os": "linux",
           "Arch": "amd64", "KernelVersion": "6.1.0"}


def main():
    socket_path, script_name = sys.argv[1], sys.argv[2]
    silent = script_name == "silent"
    routes = {}
    if not silent:
        with open(script_name) as script:
            routes = json.load(script)
    lock = threading.Lock()

    def note(key):
        with lock, open(socket_path + ".requests", "a") as requests:
            requests.write(key + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            if silent:
                while True:
                    time.sleep(3600)
            path = urllib.parse.unquote(self.path.split("?", 1)[0])
            versioned = re.match(r"/v[0-9]+\.[0-9]+(/.*)", path)
            if versioned:
                path = versioned.group(1)
            key = self.command + " " + path
            own = False
            with lock:
                replies = routes.get(key)
                if not replies and key == "GET /version" and not versioned:
                    replies, own = [[200, VERSION]], True
                if replies:
                    status, body = replies[0] if len(replies) == 1 else replies.pop(0)
                else:
                    status, body = 500, {"message": "not scripted: " + key}
            if isinstance(body, dict) and body.get("upgrade") == "silent":
                self.send_response(101, "UPGRADED")
                self.send_header("Content-Type", "application/vnd.docker.raw-stream")
                self.send_header("Connection", "Upgrade")
                self.send_header("Upgrade", "tcp")
                self.end_headers()
                self.wfile.flush()
                note(key)
                with open(body["record"], "ab") as record:
                    while True:
                        data = self.rfile.read1(4096)
                        if not data:
                            break
                        record.write(data)
                        record.flush()
                while True:
                    time.sleep(3600)
            if isinstance(body, dict) and list(body) == ["frames_then_silent"]:
                self.send_response(status)
                self.send_header("Content-Type", "application/vnd.docker.multiplexed-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for text in body["frames_then_silent"]:
                    frame = b"\x01\x00\x00\x00" + len(text.encode()).to_bytes(4, "big") + text.encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(frame), frame))
                self.wfile.flush()
                note(key)
                while True:
                    time.sleep(3600)
            if isinstance(body, dict) and list(body) in (["head_then_silent"], ["silent"]):
                if list(body) == ["head_then_silent"]:
                    self.send_response(status, "UPGRADED" if status == 101 else None)
                    if status == 101:
                        self.send_header("Content-Type", "application/vnd.docker.raw-stream")
                        self.send_header("Connection", "Upgrade")
                        self.send_header("Upgrade", "tcp")
                    else:
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    self.wfile.flush()
                note(key)
                while True:
                    time.sleep(3600)
            if isinstance(body, dict) and list(body) == ["lines"]:
                data = "".join(json.dumps(event) + "\r\n" for event in body["lines"]).encode()
            else:
                data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            if not own:
                note(key)

        do_GET = do_POST = do_DELETE = answer

    class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
        daemon_threads = True

    # Bound under a temporary name and renamed, so that the socket's path
    # exists only once it accepts connections.
    temporary = socket_path + ".new"
    if os.path.exists(temporary):
        os.unlink(temporary)
    server = Server(temporary, Handler)
    os.rename(temporary, socket_path)
    server.serve_forever()


if __name__ == "__main__":
    main()
