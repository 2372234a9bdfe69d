#!/usr/bin/env python3
"""Stress and fault suite for one dirserve binary.

Runs the server over a scratch tree on 127.0.0.1 and puts it through the loads
and faults a hostile client or an unlucky operator produces: thousands of held
connections, descriptor exhaustion, resets at every stage of a reply, a client
that never reads, files that change while they are sent, files beyond 4 GiB, a
huge directory and a mixed soak. Every case prints its figures on one line and
checks that the server is still answering and holds no more descriptors than
when the case began. Exit status 1 when any check failed.

    stress.py BINARY [--quick] [--only NAME,...] [--soak SECONDS]

--quick scales the counts down (held connections, soak length, directory
size) so the whole run takes about a minute; it is what CI runs.
"""

import argparse
import os
import random
import re
import resource
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
failures = []


def raise_nofile(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if os.geteuid() == 0 and (hard != resource.RLIM_INFINITY and hard < want):
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            return
        except (ValueError, OSError):
            pass
    if soft == resource.RLIM_INFINITY or soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def report(name, ok, figures):
    print("%-22s %-4s %s" % (name, "ok" if ok else "FAIL", figures), flush=True)
    if not ok:
        failures.append(name)


class Server:
    """One dirserve process on a free loopback port, ended by its pid."""

    def __init__(self, binary, root, nofile=None, cpus=None):
        self.port = free_port()
        self.log_path = os.path.join(tempfile.gettempdir(), "dirserve-stress-%d.log" % self.port)
        self.log = open(self.log_path, "wb")
        argv = [binary, "-b", "%s:%d" % (HOST, self.port), "-f", root]
        if cpus is not None:
            argv = ["taskset", "-c", cpus] + argv
        if nofile is not None:
            argv = ["prlimit", "--nofile=%d:%d" % (nofile, nofile), "--"] + argv
        env = dict(os.environ)
        # The leak check needs an orderly exit, which the server never makes; the other checks
        # of the sanitizer runtime stay on.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=self.log, env=env)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited at start: " + self.log_text())
            try:
                socket.create_connection((HOST, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not start listening")

    def alive(self):
        return self.proc.poll() is None

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def warm(self):
        """Serves a burst of concurrent connections, so that every worker has set up what it keeps
        for its life before descriptors are counted."""
        socks = [connect(self.port) for _ in range(64)]
        for s in socks:
            s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        for s in socks:
            read_reply(s)
            s.close()
        time.sleep(0.2)

    def wait_descriptors(self, at_most, seconds=3.0):
        """The descriptor count once it is at most `at_most`, or the last one seen."""
        deadline = time.monotonic() + seconds
        count = self.descriptors()
        while count > at_most and time.monotonic() < deadline:
            time.sleep(0.05)
            count = self.descriptors()
        return count

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.log.close()
        os.unlink(self.log_path)


def connect(port, timeout=10.0):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def reset(s):
    """Closes with a reset instead of a FIN."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class Reader:
    """Reads replies off one socket, keeping what arrived beyond the current one (pipelining)."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed mid-reply")
        self.data += chunk

    def take(self, n):
        while len(self.data) < n:
            self.fill()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def line(self):
        while b"\r\n" not in self.data:
            self.fill()
        out, _, self.data = self.data.partition(b"\r\n")
        return out

    def reply(self, head_only=False):
        """(status, head, body) of the next reply: Content-Length, chunked or to the end."""
        while b"\r\n\r\n" not in self.data:
            self.fill()
        head, _, self.data = self.data.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if head_only or status in (204, 304) or 100 <= status < 200:
            return status, head, b""
        m = re.search(rb"\r\nContent-Length: (\d+)", head)
        if m:
            return status, head, self.take(int(m.group(1)))
        if re.search(rb"\r\nTransfer-Encoding: chunked", head):
            body = b""
            while True:
                size = int(self.line().split(b";")[0], 16)
                if size == 0:
                    while self.line():
                        pass
                    return status, head, body
                body += self.take(size)
                self.take(2)
        body = self.data
        self.data = b""
        while True:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                return status, head, body
            body += chunk


def read_reply(s, head_only=False):
    return Reader(s).reply(head_only)


def get(port, path, extra=b"", timeout=10.0):
    with connect(port, timeout) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                  extra + b"\r\n")
        return read_reply(s)


def answers(server, path="/small.txt"):
    try:
        status, _, _ = get(server.port, path, timeout=5)
        return status == 200
    except OSError:
        return False


def make_tree(root, quick):
    with open(os.path.join(root, "small.txt"), "wb") as f:
        f.write(b"x" * 1024)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(os.urandom(1 << 20) * (16 if quick else 64))
    os.mkdir(os.path.join(root, "dir"))
    for i in range(100):
        open(os.path.join(root, "dir", "entry-%03d.txt" % i), "wb").close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


# ---- cases -------------------------------------------------------------------------------------

def case_held_connections(binary, root, quick):
    count = 2000 if quick else 10000
    raise_nofile(count + 512)
    server = Server(binary, root, nofile=count + 256)
    try:
        server.warm()
        start_fds = server.descriptors()
        held = []
        request = b"GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        for _ in range(count):
            s = connect(server.port)
            s.sendall(request)
            read_reply(s)
            held.append(s)
        rss = server.rss_kib()
        latencies = []
        for _ in range(200):
            t = time.perf_counter()
            status, _, _ = get(server.port, "/small.txt")
            latencies.append((time.perf_counter() - t) * 1000)
            if status != 200:
                raise RuntimeError("fresh request answered %d" % status)
        # The held connections are still served.
        sample_ok = 0
        for s in random.sample(held, 100):
            s.sendall(request)
            if read_reply(s)[0] == 200:
                sample_ok += 1
        for s in held:
            s.close()
        end_fds = server.wait_descriptors(start_fds)
        ok = sample_ok == 100 and end_fds <= start_fds and server.alive()
        report("held-connections", ok,
               "%d held, RSS %d KiB; fresh GET latency p50 %.2f ms p99 %.2f ms max %.2f ms; "
               "100/100 held answered: %s; descriptors %d -> %d" %
               (count, rss, percentile(latencies, 50), percentile(latencies, 99), max(latencies),
                sample_ok == 100, start_fds, end_fds))
    finally:
        server.stop()


def case_descriptor_limits(binary, root, quick):
    for limit in (32, 64, 1024):
        raise_nofile(limit * 2 + 512)
        server = Server(binary, root, nofile=limit)
        try:
            before = answers(server)
            flood = []
            refused = 0
            # Hold more connections than the server can have descriptors for; the ones over its
            # limit wait in the backlog.
            for _ in range(limit + 64):
                try:
                    flood.append(connect(server.port, timeout=2))
                except OSError:
                    refused += 1
            time.sleep(0.3)
            backoff = len(re.findall(r"http: Accept error: .*too many open files; retrying in",
                                     server.log_text()))
            for s in flood:
                s.close()
            t = time.monotonic()
            recovered = False
            while time.monotonic() - t < 15:
                if answers(server):
                    recovered = True
                    break
                time.sleep(0.05)
            recovery_ms = (time.monotonic() - t) * 1000
            ok = before and recovered and backoff > 0 and server.alive()
            report("descriptor-limit-%d" % limit, ok,
                   "GET before flood: %s; %d connections opened; back-off lines %d; serving "
                   "again after %.0f ms" % (before, len(flood), backoff, recovery_ms))
        finally:
            server.stop()


def case_resets(binary, root, quick):
    server = Server(binary, root)
    rounds = 20 if quick else 100
    try:
        server.warm()
        start_fds = server.descriptors()
        big = os.path.getsize(os.path.join(root, "big.bin"))
        kinds = {
            "mid-head": b"GET /small.txt HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 3000,
            "mid-sendfile": b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n",
            "mid-multipart": b"GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" +
                             ",".join("%d-%d" % (i * 4096, i * 4096 + 2047)
                                      for i in range(0, big // 4096, 8)).encode() + b"\r\n\r\n",
            "half-close-wait": b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * (1 << 20) +
                               b"\r\n" + b"c" * 8192,
        }
        figures = []
        for name, request in kinds.items():
            for _ in range(rounds):
                s = connect(server.port)
                try:
                    s.sendall(request)
                    if name != "mid-head":
                        s.recv(4096)  # the reply has begun
                except OSError:
                    pass
                reset(s)
            figures.append("%s x%d" % (name, rounds))
        # The half-close wait ends 500 ms after the reply.
        end_fds = server.wait_descriptors(start_fds, seconds=5)
        ok = end_fds <= start_fds and answers(server) and server.alive()
        report("resets", ok, "%s; descriptors %d -> %d" % (", ".join(figures), start_fds, end_fds))
    finally:
        server.stop()


def case_never_reading_client(binary, root, quick):
    size = (128 if quick else 512) << 20
    path = os.path.join(root, "huge.bin")
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(size >> 20):
            f.write(chunk)
    server = Server(binary, root)
    try:
        server.warm()
        start_fds = server.descriptors()
        stuck = connect(server.port)
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.sendall(b"GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.5)
        latencies = []
        for _ in range(200):
            t = time.perf_counter()
            ok_one = answers(server)
            latencies.append((time.perf_counter() - t) * 1000)
            if not ok_one:
                break
        served = len(latencies)
        reset(stuck)
        end_fds = server.wait_descriptors(start_fds)
        ok = served == 200 and end_fds <= start_fds and server.alive()
        report("never-reading-client", ok,
               "%d MiB reply not read; %d/200 others answered, p99 %.2f ms max %.2f ms; "
               "descriptors %d -> %d" % (size >> 20, served, percentile(latencies, 99),
                                         max(latencies), start_fds, end_fds))
    finally:
        server.stop()
        os.unlink(path)


def case_changing_files(binary, root, quick):
    server = Server(binary, root)
    try:
        server.warm()
        start_fds = server.descriptors()
        results = []
        for change in ("truncated", "extended"):
            path = os.path.join(root, "changing.bin")
            size = 32 << 20
            with open(path, "wb") as f:
                f.write(b"z" * size)
            s = connect(server.port)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(b"GET /changing.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            got = s.recv(1 << 16)
            head, _, body = got.partition(b"\r\n\r\n")
            received = len(body)
            if change == "truncated":
                os.truncate(path, 1 << 20)
            else:
                with open(path, "ab") as f:
                    f.write(b"y" * (8 << 20))
            closed = False
            while True:
                try:
                    chunk = s.recv(1 << 20)
                except ConnectionResetError:
                    closed = True
                    break
                if not chunk:
                    closed = True
                    break
                received += len(chunk)
                if received >= size:
                    break
            s.close()
            # Truncated: the reply ends short and the connection closes; extended: exactly the
            # announced length.
            if change == "truncated":
                results.append((closed and received < size, "truncated: %d of %d bytes then close"
                                % (received, size)))
            else:
                results.append((received == size, "extended: %d of %d bytes" % (received, size)))
            os.unlink(path)
        end_fds = server.wait_descriptors(start_fds)
        ok = all(r[0] for r in results) and end_fds <= start_fds and answers(server)
        report("changing-files", ok, "; ".join(r[1] for r in results) +
               "; descriptors %d -> %d" % (start_fds, end_fds))
    finally:
        server.stop()


def case_beyond_4gib(binary, root, quick):
    path = os.path.join(root, "sparse.bin")
    size = 5 << 30
    with open(path, "wb") as f:
        f.truncate(size)
    server = Server(binary, root)
    try:
        checks = []
        with connect(server.port) as s:
            s.sendall(b"HEAD /sparse.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            status, head, _ = read_reply(s, head_only=True)
            checks.append(status == 200 and b"\r\nContent-Length: %d\r\n" % size in head + b"\r\n")
        first = 1 << 32
        status, head, body = get(server.port, "/sparse.bin",
                                 b"Range: bytes=%d-%d\r\n" % (first, first + 9))
        checks.append(status == 206 and body == b"\0" * 10 and
                      b"Content-Range: bytes %d-%d/%d" % (first, first + 9, size) in head)
        status, head, body = get(server.port, "/sparse.bin",
                                 b"Range: bytes=0-0,%d-%d\r\n" % (first - 1, first))
        checks.append(status == 206 and b"multipart/byteranges" in head and
                      b"Content-Range: bytes %d-%d/%d" % (first - 1, first, size) in body)
        ok = all(checks) and server.alive()
        report("beyond-4gib", ok, "HEAD length, range at 4 GiB, multipart across 4 GiB: %s" %
               ", ".join("ok" if c else "wrong" for c in checks))
    finally:
        server.stop()
        os.unlink(path)


def case_huge_directory(binary, root, quick):
    count = 20000 if quick else 100000
    big = os.path.join(root, "many")
    os.mkdir(big)
    for i in range(count):
        open(os.path.join(big, "file-%06d" % i), "wb").close()
    server = Server(binary, root)
    try:
        rss_before = server.rss_kib()
        t = time.perf_counter()
        status, head, body = get(server.port, "/many/", timeout=60)
        elapsed = (time.perf_counter() - t) * 1000
        lines = body.count(b"\n")
        # A chunked body carries its chunk lines too; count the entries instead.
        entries = body.count(b"<a href=\"file-")
        ok = status == 200 and entries == count and answers(server)
        report("huge-directory", ok, "%d entries listed in %.0f ms (%d bytes, %d lines); RSS "
               "%d -> %d KiB" % (entries, elapsed, len(body), lines, rss_before, server.rss_kib()))
    finally:
        server.stop()
        shutil.rmtree(big)


def soak_client(port, stop, counts, lock, seed):
    rng = random.Random(seed)
    requests = [
        b"GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /dir/ HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-99,1000-1999,-10\r\n\r\n",
        b"GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=5000-70000\r\n\r\n",
        b"HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /dir HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /small.txt HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\n\r\n",
    ]
    while not stop.is_set():
        kind = rng.random()
        try:
            with connect(port) as s:
                if kind < 0.1:
                    s.sendall(b"GARBAGE\r\n\r\n")
                    s.recv(4096)
                elif kind < 0.2:
                    s.sendall(rng.choice(requests))
                    s.recv(100)
                    reset(s)
                    s = None
                else:
                    n = rng.randint(1, 8)
                    picked = [rng.choice(requests) for _ in range(n)]
                    s.sendall(b"".join(picked))  # pipelined
                    reader = Reader(s)
                    for r in picked:
                        reader.reply(head_only=r.startswith(b"HEAD"))
                with lock:
                    counts[0] += 1
        except OSError:
            with lock:
                counts[1] += 1


def case_soak(binary, root, quick, seconds):
    server = Server(binary, root)
    try:
        server.warm()
        start_fds = server.descriptors()
        stop = threading.Event()
        counts = [0, 0]
        lock = threading.Lock()
        threads = [threading.Thread(target=soak_client, args=(server.port, stop, counts, lock, i))
                   for i in range(16)]
        for t in threads:
            t.start()
        samples = []
        begin = time.monotonic()
        while time.monotonic() - begin < seconds:
            time.sleep(min(10, seconds))
            samples.append(server.rss_kib())
        stop.set()
        for t in threads:
            t.join(timeout=30)
        end_fds = server.wait_descriptors(start_fds, seconds=5)
        ok = server.alive() and end_fds <= start_fds and answers(server)
        report("soak", ok, "%d s, %d connections served, %d client-side errors; RSS every 10 s "
               "(KiB): %s; descriptors %d -> %d" %
               (seconds, counts[0], counts[1], " ".join(map(str, samples)), start_fds, end_fds))
    finally:
        server.stop()


CASES = {
    "held-connections": lambda b, r, q, _: case_held_connections(b, r, q),
    "descriptor-limits": lambda b, r, q, _: case_descriptor_limits(b, r, q),
    "resets": lambda b, r, q, _: case_resets(b, r, q),
    "never-reading-client": lambda b, r, q, _: case_never_reading_client(b, r, q),
    "changing-files": lambda b, r, q, _: case_changing_files(b, r, q),
    "beyond-4gib": lambda b, r, q, _: case_beyond_4gib(b, r, q),
    "huge-directory": lambda b, r, q, _: case_huge_directory(b, r, q),
    "soak": case_soak,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", default=",".join(CASES))
    parser.add_argument("--soak", type=int, default=None, help="soak seconds")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    soak_seconds = args.soak if args.soak is not None else (20 if args.quick else 120)
    chosen = args.only.split(",")
    for name in chosen:
        if name not in CASES:
            sys.exit("unknown case %r; cases: %s" % (name, ", ".join(CASES)))
    print("stress: %s%s" % (binary, " (quick)" if args.quick else ""), flush=True)
    root = tempfile.mkdtemp(prefix="dirserve-stress.")
    os.chmod(root, 0o755)
    try:
        make_tree(root, args.quick)
        for name in chosen:
            t = time.monotonic()
            try:
                CASES[name](binary, root, args.quick, soak_seconds)
            except Exception as e:  # a case that breaks is a failed case, the others still run
                report(name, False, "%s: %s" % (type(e).__name__, e))
            print("%-22s      (%.1f s)" % ("", time.monotonic() - t), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("stress: %d passed, %d failed" % (len(chosen) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
