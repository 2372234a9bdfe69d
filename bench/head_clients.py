"""What the head benchmarks' clients share: room for their descriptors, and COUNT connections to
127.0.0.1:PORT that have each sent one head."""

import resource
import socket
import sys


def raise_descriptor_limit(count):
    """Raises the soft descriptor limit to leave room for `count` connections, as far as the
    hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count + 64:
        wanted = count + 64 if hard == resource.RLIM_INFINITY else min(count + 64, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def open_connections(port, count, head, timeout, receive_buffer=None):
    """`count` connections that have each sent `head`; ends the process with the reason when one
    cannot be made."""
    conns = []
    try:
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            sock.settimeout(timeout)
            sock.connect(("127.0.0.1", port))
            sock.sendall(head)
            conns.append(sock)
    except OSError as e:
        sys.exit("connection %d: %s" % (len(conns) + 1, e))
    return conns
