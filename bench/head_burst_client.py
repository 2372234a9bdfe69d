#!/usr/bin/env python3
"""The client of bench/head_burst.sh: ROUNDS rounds, each of COUNT connections
to 127.0.0.1:PORT that each send HEAD_BYTES bytes of a request head that never
ends (fields "a:b" with no empty line after them), so the server holds every
head unfinished. Once the server has taken every byte (no connection to PORT
has bytes queued, read from /proc/net/tcp), prints "HELD n" and waits for a
line on standard input; then closes every connection, prints "CLOSED" and
waits for another line before the next round."""

import sys
import time

from head_clients import open_connections, raise_descriptor_limit


def unfinished_head(size):
    start = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    count, rest = divmod(size - len(start), 5)
    return start + b"a:b\r\n" * count + b"x" * rest


def queued_bytes(port):
    """Bytes still queued on loopback TCP connections from or to `port`: the receive queues of
    the server's ends and the send queues of the client's."""
    total = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local_port = int(fields[1].rsplit(":", 1)[1], 16)
                    remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                    if fields[3] != "01" or port not in (local_port, remote_port):
                        continue  # not an established connection of this server
                    tx, rx = (int(x, 16) for x in fields[4].split(":"))
                    total += rx + tx
        except FileNotFoundError:
            pass
    return total


def wait_line():
    if not sys.stdin.readline():
        sys.exit(0)


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: head_burst_client.py PORT ROUNDS COUNT HEAD_BYTES")
    port, rounds, count, size = (int(a) for a in sys.argv[1:])
    raise_descriptor_limit(count)
    head = unfinished_head(size)
    for _ in range(rounds):
        conns = open_connections(port, count, head, 60)
        for _ in range(600):
            if queued_bytes(port) == 0:
                break
            time.sleep(0.1)
        else:
            sys.exit("the server did not take every byte within 60 s")
        print("HELD %d %d" % (len(conns), len(head)), flush=True)
        wait_line()
        for sock in conns:
            sock.close()
        print("CLOSED", flush=True)
        wait_line()


if __name__ == "__main__":
    main()
