#!/usr/bin/env python3
"""Holds COUNT connections to 127.0.0.1:PORT for bench/head_memory.sh, each
while the server still holds its request: every connection sends one head of
HEAD_BYTES bytes made of small fields ("a:b"), or of one large field, asking
for PATH, a file far
larger than the socket buffers, and never reads the reply, so the server waits
to send the body with the parsed request alive. Prints "READY n" once every
head is sent, then holds the connections until a line arrives on standard
input or HOLD seconds pass."""

import select
import sys

from head_clients import open_connections, raise_descriptor_limit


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
    raise_descriptor_limit(count)
    head = head_of(size, path, sys.argv[6])
    conns = open_connections(port, count, head, 30, receive_buffer=4096)
    print("READY %d %d" % (len(conns), len(head)), flush=True)
    select.select([sys.stdin], [], [], hold)
    for sock in conns:
        sock.close()


if __name__ == "__main__":
    main()
