#!/usr/bin/env python3
"""Bystander wait: how long a keep-alive GET of a small file waits while one
heavy client occupies the same worker.

Starts dirserve on one core (so one worker: every connection shares it) over a
generated tree, runs a bystander that asks for a 100-byte file on one keep-alive
connection about every millisecond, and meanwhile one heavy load:
  idle       nothing (the bystander's own figures)
  ranges     one request for 250,000 one-byte ranges, repeated
  pipelined  one connection pipelining 30 such requests
  listing    a listing of a 100,000-entry directory, repeated
  download   a 256 MiB file, downloaded again and again as fast as it is read
Prints the bystander's worst, 99.9th and 99th percentile and median wait in
milliseconds while the load runs. Clients run on other cores. On a shared or
virtual machine the worst figure includes the times the whole machine stalls;
the "idle" row shows what the bystander sees without any load.

Usage: bench/bystander_wait.py [--bin build/release/bin/dirserve] [--server-cpu 0]
                               [--client-cpus 2-5] [--seconds 5]
                               [--scenarios idle,ranges,pipelined,listing,download]
Run it under "chrt -f 10" to keep other processes on those cores out of the figures.
"""

import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

RANGE_COUNT = 250_000
PIPELINED_REQUESTS = 30
LISTING_ENTRIES = 100_000
DOWNLOAD_SIZE = 256 << 20


def make_tree(root):
    with open(os.path.join(root, "small.txt"), "wb") as f:
        f.write(b"x" * 100)
    with open(os.path.join(root, "ranges.bin"), "wb") as f:
        f.write(os.urandom(RANGE_COUNT))
    with open(os.path.join(root, "large.bin"), "wb") as f:
        f.write(os.urandom(1 << 20) * (DOWNLOAD_SIZE >> 20))
    listing = os.path.join(root, "many")
    os.mkdir(listing)
    for i in range(LISTING_ENTRIES):
        open(os.path.join(listing, "entry-%06d" % i), "wb").close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_response(sock, buf):
    """Reads one Content-Length or chunked response; returns (body_length, rest)."""
    while b"\r\n\r\n" not in buf:
        more = sock.recv(1 << 20)
        if not more:
            raise EOFError("closed in head")
        buf += more
    head, _, buf = buf.partition(b"\r\n\r\n")
    lower = head.lower()
    if b"transfer-encoding: chunked" in lower:
        total = 0
        while True:
            while b"\r\n" not in buf:
                more = sock.recv(1 << 20)
                if not more:
                    raise EOFError("closed in chunk")
                buf += more
            line, _, buf = buf.partition(b"\r\n")
            size = int(line.split(b";")[0], 16)
            while len(buf) < size + 2:
                more = sock.recv(1 << 20)
                if not more:
                    raise EOFError("closed in chunk")
                buf += more
            buf = buf[size + 2:]
            total += size
            if size == 0:
                return total, buf
    length = 0
    for line in lower.split(b"\r\n"):
        if line.startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(buf) < length:
        more = sock.recv(1 << 20)
        if not more:
            raise EOFError("closed in body")
        buf += more
    return length, buf[length:]


def read_download(sock, buf):
    """Reads one DOWNLOAD_SIZE-byte response, dropping the body as it comes; returns the rest."""
    while b"\r\n\r\n" not in buf:
        more = sock.recv(1 << 16)
        if not more:
            raise EOFError("closed in head")
        buf += more
    _, _, buf = buf.partition(b"\r\n\r\n")
    left = DOWNLOAD_SIZE - len(buf)
    sink = bytearray(1 << 20)
    while left > 0:
        n = sock.recv_into(sink, min(left, len(sink)))
        if n == 0:
            raise EOFError("closed in body")
        left -= n
    return buf[DOWNLOAD_SIZE:] if left < 0 else b""


def ranges_request():
    value = ",".join(["0-0"] * RANGE_COUNT)
    return ("GET /ranges.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=" + value + "\r\n\r\n").encode()


def heavy(port, scenario, seconds, ready, done):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ready.wait()
    end = time.monotonic() + seconds
    buf = b""
    rounds = 0
    while time.monotonic() < end or rounds == 0:
        if scenario == "idle":
            time.sleep(0.1)
        elif scenario == "ranges":
            sock.sendall(ranges_request())
            _, buf = read_response(sock, buf)
        elif scenario == "download":
            sock.sendall(b"GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n")
            buf = read_download(sock, buf)
        elif scenario == "listing":
            sock.sendall(b"GET /many/ HTTP/1.1\r\nHost: a\r\n\r\n")
            _, buf = read_response(sock, buf)
        else:
            one = ranges_request()
            sender = threading.Thread(
                target=lambda: [sock.sendall(one) for _ in range(PIPELINED_REQUESTS)])
            sender.start()
            for _ in range(PIPELINED_REQUESTS):
                _, buf = read_response(sock, buf)
            sender.join()
        rounds += 1
    done.set()
    sock.close()


def bystander(port, ready, done, out):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    request = b"GET /small.txt HTTP/1.1\r\nHost: a\r\n\r\n"
    buf = b""
    for _ in range(50):  # warm up
        sock.sendall(request)
        _, buf = read_response(sock, buf)
    ready.set()
    waits = []
    while not done.is_set():
        start = time.monotonic()
        sock.sendall(request)
        _, buf = read_response(sock, buf)
        waits.append(time.monotonic() - start)
        time.sleep(0.001)
    out.put(waits)


def run(port, scenario, seconds):
    ctx = multiprocessing.get_context("fork")
    ready, done, out = ctx.Event(), ctx.Event(), ctx.Queue()
    b = ctx.Process(target=bystander, args=(port, ready, done, out))
    h = ctx.Process(target=heavy, args=(port, scenario, seconds, ready, done))
    b.start()
    h.start()
    waits = sorted(out.get())
    h.join()
    b.join()
    ms = [w * 1000 for w in waits]
    return ms[-1], ms[int(len(ms) * 0.999)], ms[int(len(ms) * 0.99)], ms[len(ms) // 2], len(ms)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default="build/release/bin/dirserve")
    p.add_argument("--server-cpu", default="0")
    p.add_argument("--client-cpus", default="2-5")
    p.add_argument("--scenarios", default="idle,ranges,pipelined,listing,download")
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()

    cpus = set()
    for part in args.client_cpus.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    os.sched_setaffinity(0, cpus)
    root = tempfile.mkdtemp(prefix="bystander-")
    server = None
    try:
        make_tree(root)
        port = free_port()
        server = subprocess.Popen(["taskset", "-c", args.server_cpu, args.bin, "-b",
                                   "127.0.0.1:%d" % port, "-f", root],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        print("%-10s %10s %10s %10s %10s %8s" % ("load", "worst ms", "p99.9 ms", "p99 ms",
                                                  "median ms", "samples"))
        for scenario in args.scenarios.split(","):
            worst, p999, p99, median, n = run(port, scenario, args.seconds)
            print("%-10s %10.2f %10.2f %10.2f %10.2f %8d" % (scenario, worst, p999, p99, median, n))
            sys.stdout.flush()
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
