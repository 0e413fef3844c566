#!/usr/bin/env python3
"""A small HTTPS server for the Windows HTTP client's tests under Wine.

Usage: https_echo.py CERT KEY PORTFILE [HITFILE]. Listens on 127.0.0.1, writes
its port to PORTFILE, and serves until killed (plain HTTP when CERT is "-");
with HITFILE, every request that reaches a handler is noted in that file first:
  /echo        200, the method on a line, the request's headers (one
               "Name: value" line each), a blank line, then the request's body
  POST /big    200, 100000 bytes
  POST /moved  307 to /echo
  POST /hang   waits up to 10 s before answering
  POST /redirect?status=N&to=URL   N with Location URL
  POST /loop   302 to /loop, for ever
  POST /stall  200 announcing 1000 bytes, sends a JSON object, then waits 10 s
  POST /port   200, the client's port (one per connection); "?close=1" also
               answers Connection: close and closes it
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse

HIT_FILE = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.do_POST()

    def do_POST(self):
        if HIT_FILE:
            with open(HIT_FILE, "a") as f:
                f.write(self.path + "\n")
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path, _, query = self.path.partition("?")
        params = dict(urllib.parse.parse_qsl(query))
        if path == "/echo":
            seen = self.command + "\n" + "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            self.reply(200, seen.encode() + b"\n" + body, [("X-Answer", "yes")])
        elif path == "/port":
            extra = [("Connection", "close")] if "close" in params else []
            self.reply(200, str(self.client_address[1]).encode(), extra)
        elif path == "/redirect":
            self.reply(int(params["status"]), b"", [("Location", params["to"])])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"next_report":60} ')
            self.wfile.flush()
            time.sleep(10)
        elif self.path == "/big":
            self.reply(200, b"a" * 100000)
        elif self.path == "/moved":
            self.reply(307, b"", [("Location", "/echo")])
        elif self.path == "/hang":
            time.sleep(10)
            self.reply(200, b"late")
        else:
            self.reply(404, b"not here")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up mid-answer are what some tests do


def main():
    global HIT_FILE
    cert, key, portfile = sys.argv[1:4]
    HIT_FILE = sys.argv[4] if len(sys.argv) > 4 else None
    server = Server(("127.0.0.1", 0), Handler)
    if cert != "-":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
