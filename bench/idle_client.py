#!/usr/bin/env python3
"""Holds COUNT idle keep-alive connections to 127.0.0.1:PORT for
bench/idle_memory.sh: each one completes one GET of PATH first, so the server
has served it and now waits for the next request. Prints "READY n" once all
are idle, then holds them until a line arrives on standard input or HOLD
seconds pass, whichever is first."""

import resource
import select
import socket
import sys


def raise_nofile(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            return
        except (ValueError, OSError):
            want = hard
    if soft == resource.RLIM_INFINITY or soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def one_request(sock, request):
    sock.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response head")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    if not lines[0].startswith(b"HTTP/1.1 200"):
        raise ConnectionError("unexpected status line %r" % lines[0])
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip())
        elif name == b"connection" and b"close" in value.lower():
            raise ConnectionError("the server closes the connection")
    if length is None:
        raise ConnectionError("response without Content-Length")
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: idle_client.py PORT COUNT PATH HOLD_SECONDS")
    port, count, path, hold = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    raise_nofile(count + 64)
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
    conns = []
    try:
        for i in range(count):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            one_request(sock, request)
            conns.append(sock)
    except (OSError, ConnectionError) as e:
        sys.exit("connection %d: %s" % (len(conns) + 1, e))
    print("READY %d" % len(conns), flush=True)
    select.select([sys.stdin], [], [], hold)
    for sock in conns:
        sock.close()


if __name__ == "__main__":
    main()
