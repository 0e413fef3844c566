#!/usr/bin/env python3
"""A local TLS server for the certificate watch's tests under Wine.

Usage: tls_cert_server.py CERT KEY PORTFILE [PORT]. Listens on 127.0.0.1 (PORT,
or a port the system picks), writes its port to PORTFILE and serves until
killed: each connection gets one handshake with the certificate that CERT and
KEY hold at that moment (swapping the files swaps the certificate), then is
closed. With CERT "-" it takes connections and never answers.
"""
import os
import socket
import ssl
import sys
import threading


def main():
    cert, key, portfile = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.replace(portfile + ".tmp", portfile)
    held = []
    while True:
        conn, _ = sock.accept()
        if cert == "-":
            held.append(conn)  # taken, never answered
            continue
        threading.Thread(target=handshake, args=(conn, cert, key), daemon=True).start()


def handshake(conn, cert, key):
    try:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        conn.settimeout(10)
        with ctx.wrap_socket(conn, server_side=True) as tls:
            try:
                tls.unwrap()
            except (OSError, ssl.SSLError):
                pass
    except (OSError, ssl.SSLError):
        conn.close()


if __name__ == "__main__":
    main()
