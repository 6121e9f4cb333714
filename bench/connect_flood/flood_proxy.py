#!/usr/bin/env python3
"""A hostile HTTP proxy on 127.0.0.1: it answers CONNECT with "200 Connection established" and then sends
header lines for ever, as fast as the client takes them. Prints its port, then serves until killed."""
import socket
import sys
import threading

LINE = b"X-Filler: " + b"f" * 90 + b"\r\n"
BLOCK = LINE * 640  # about 64 KiB


def serve(client):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        client.sendall(b"HTTP/1.1 200 Connection established\r\n")
        while True:
            client.sendall(BLOCK)
    except OSError:
        pass
    finally:
        client.close()


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
