#!/usr/bin/env python3
"""Holds COUNT connections to 127.0.0.1:PORT for bench/head_memory.sh, each
while the server still holds its request: every connection sends one head of
HEAD_BYTES bytes made of small fields ("a:b"), or of one large field, asking
for PATH, a file far
larger than the socket buffers, and never reads the reply, so the server waits
to send the body with the parsed request alive. Prints "READY n" once every
head is sent, then holds the connections until a line arrives on standard
input or HOLD seconds pass."""

import resource
import select
import socket
import sys


def head_of(size, path, shape):
    start = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % path).encode()
    room = size - len(start) - 2
    if shape == "one":
        return start + b"a:" + b"b" * (room - 4) + b"\r\n\r\n"
    count, rest = divmod(room, 5)
    if rest:
        count -= 1
        rest = b"x" * (rest + 2) + b":\r\n"
    else:
        rest = b""
    return start + b"a:b\r\n" * count + rest + b"\r\n"


def main():
    if len(sys.argv) != 7:
        sys.exit("usage: head_memory_client.py PORT COUNT PATH HEAD_BYTES HOLD_SECONDS small|one")
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    size, hold = int(sys.argv[4]), float(sys.argv[5])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count + 64, hard), hard))
    head = head_of(size, path, sys.argv[6])
    conns = []
    try:
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(30)
            sock.connect(("127.0.0.1", port))
            sock.sendall(head)
            conns.append(sock)
    except OSError as e:
        sys.exit("connection %d: %s" % (len(conns) + 1, e))
    print("READY %d %d" % (len(conns), len(head)), flush=True)
    select.select([sys.stdin], [], [], hold)
    for sock in conns:
        sock.close()


if __name__ == "__main__":
    main()
