# The floor agent's peer: answers every 1700 bytes with 186. Connections that
# end early (a port probe) are dropped and the next one is taken.
import socket
import sys

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(4)
while True:
    conn, _ = listener.accept()
    with conn:
        while True:
            got = b""
            while len(got) < 1700:
                part = conn.recv(1700 - len(got))
                if not part:
                    break
                got += part
            if len(got) < 1700:
                break
            conn.sendall(b"a" * 186)
