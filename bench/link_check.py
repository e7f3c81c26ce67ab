#!/usr/bin/env python3
"""Checks a delayed link (bench/netlink.sh check): TCP connect times, which
take one round trip each, and throughput both ways.

  link_check.py serve ADDRESS        listens on ADDRESS (port printed first)
  link_check.py measure ADDRESS PORT measures against that listener

A connection to the listener sends one command byte: "u" then bytes until
end of stream (the listener answers with the count it received), or "d"
and an 8-byte big-endian count (the listener sends that many bytes). A
connection that sends nothing is a connect probe.

Environment for measure: NVX_LINK_CHECK_QUICK=1 moves less data;
NVX_LINK_CHECK_RTT_MS=N fails the check when a connect takes less than
0.9 * N ms, i.e. the link does not hold packets as long as it was told to.
(There is no upper bound: a busy machine may always be slower.)
"""
import os
import socket
import statistics
import struct
import sys
import threading
import time

CHUNK = 1 << 20


def receive_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise ConnectionError("stream ended early")
        data += piece
    return bytes(data)


def handle(conn):
    with conn:
        command = conn.recv(1)
        if command == b"u":
            total = 0
            buffer = bytearray(CHUNK)
            while True:
                n = conn.recv_into(buffer)
                if n == 0:
                    break
                total += n
            conn.sendall(struct.pack(">Q", total))
        elif command == b"d":
            (count,) = struct.unpack(">Q", receive_exactly(conn, 8))
            block = b"\x5a" * CHUNK
            while count > 0:
                n = min(count, CHUNK)
                conn.sendall(block[:n])
                count -= n


def serve(address):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def connect_times(address, port, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        with socket.create_connection((address, port), timeout=10):
            times.append(time.perf_counter() - start)
    return times


def upload_rate(address, port, size):
    block = b"\xa5" * CHUNK
    start = time.perf_counter()
    with socket.create_connection((address, port), timeout=30) as s:
        s.sendall(b"u")
        left = size
        while left > 0:
            n = min(left, CHUNK)
            s.sendall(block[:n])
            left -= n
        s.shutdown(socket.SHUT_WR)
        (received,) = struct.unpack(">Q", receive_exactly(s, 8))
    seconds = time.perf_counter() - start
    if received != size:
        raise ConnectionError(f"listener received {received} of {size} bytes")
    return size / seconds


def download_rate(address, port, size):
    buffer = bytearray(CHUNK)
    start = time.perf_counter()
    total = 0
    with socket.create_connection((address, port), timeout=30) as s:
        s.sendall(b"d" + struct.pack(">Q", size))
        while True:
            n = s.recv_into(buffer)
            if n == 0:
                break
            total += n
    seconds = time.perf_counter() - start
    if total != size:
        raise ConnectionError(f"received {total} of {size} bytes")
    return size / seconds


def measure(address, port):
    quick = os.environ.get("NVX_LINK_CHECK_QUICK") == "1"
    size = (32 if quick else 1024) * CHUNK
    times = connect_times(address, port, 5 if quick else 20)
    median_ms = statistics.median(times) * 1000
    up = upload_rate(address, port, size) / CHUNK
    down = download_rate(address, port, size) / CHUNK
    print(f"link check: connect median {median_ms:.2f} ms (min {min(times) * 1000:.2f}, "
          f"max {max(times) * 1000:.2f}, {len(times)} connects); "
          f"into the namespace {up:.0f} MiB/s, out of it {down:.0f} MiB/s "
          f"({size // CHUNK} MiB each, one connection)")
    expected = os.environ.get("NVX_LINK_CHECK_RTT_MS")
    if expected:
        rtt = float(expected)
        if min(times) * 1000 < rtt * 0.9:
            print(f"link check: FAILED: a connect took {min(times) * 1000:.2f} ms, "
                  f"round trip set to {rtt:g} ms")
            return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "serve":
        serve(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "measure":
        return measure(argv[2], int(argv[3]))
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
