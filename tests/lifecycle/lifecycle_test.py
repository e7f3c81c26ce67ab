#!/usr/bin/env python3
"""Runs one lifecycle host case and judges how it ended.

    lifecycle_test.py CASE --host PROGRAM [--emulator PROGRAM] [--library PATH]
                      [--system linux|windows]

The host (lifecycle_host.cc, lifecycle_loader.cc) runs against the S3 gateway
named by NVX_TEST_S3_* under a key prefix of its own. The case passes when the
host

  * ends within the case's bound (past it, it is killed and the case fails),
    with one of the case's exit statuses and the lines that show each step
    returned (a Close at exit, a pool's join);
  * leaves no incomplete multipart upload under its prefix
    (ListMultipartUploads, asked with the aws command line, NVX_TEST_AWS);
  * leaves each of its objects either absent or whole - exactly the bytes the
    host meant (the pattern of host_support.h) - as the case allows: never an
    object of mixed bytes.

Exit status 0 passed, 1 failed, 77 skipped (no gateway named, and
NVX_REQUIRE_SERVERS is not 1).
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

WHOLE, ABSENT, WHOLE_OR_ABSENT = "whole", "absent", "whole or absent"

# Per case: its bound in seconds, the exit statuses it may end with, what its
# output must show, and what each object under its prefix must be (with the
# object's size when whole). A bound covers the exit hook at its slowest: an
# abort retried for up to 30 s while the store does not answer, and its wait
# of at most 45 s for Closes it gave up.
CASES = {
    "exit-open": {
        "bound": 90,
        "exits": {0},
        "shows": ["returning with two writers and a reader open"],
        "objects": {"read.bin": (WHOLE, 300000), "stream.bin": (ABSENT, 0),
                    "parts.bin": (ABSENT, 0)},
    },
    "static-destructor": {
        "bound": 90,
        "exits": {0},
        "shows": ["early.bin: close 1", "late.bin: open"],
        "objects": {"early.bin": (WHOLE, 6 << 20), "late.bin": (WHOLE_OR_ABSENT, 1000)},
    },
    "static-pool": {
        "bound": 90,
        "exits": {0},
        "shows": ["pooled.bin: written 1 close", "pool: joined"],
        "objects": {"pooled.bin": (WHOLE_OR_ABSENT, 24 << 20)},
    },
    "signal-close": {
        "bound": 90,
        # 143: the signal came during Close; 0: Close had finished first.
        "exits": {0, 143},
        # A Close the exit gave up returns, but the host's thread may not
        # get to print before the process has ended.
        "shows": ["closing"],
        "objects": {"signalled.bin": (WHOLE_OR_ABSENT, 24 << 20)},
        "signal_after": "closing",
    },
    "load-unload": {
        "bound": 240,
        "exits": {0},
        "shows": ["50 loads, reads and unloads"],
        "objects": {"big.bin": (WHOLE, 12 << 20)},
    },
}

# Where a Windows DLL is offered no process-exit hook (a DLL's exit handlers
# run under the loader lock), a host that exits with writers open leaves
# their uploads behind, as one killed outright does: these are the uploads
# the case then leaves on Windows, removed afterwards like any leftover.
WINDOWS_LEFT_OPEN = {"exit-open": {"stream.bin", "parts.bin"}}


def pattern(key, size):
    """The bytes host_support.h's Pattern gives `key`."""
    key_hash = 2166136261
    for c in key.encode():
        key_hash = ((key_hash ^ c) * 16777619) & 0xFFFFFFFF
    chunks = []
    for chunk in range((size + 65535) // 65536):
        state = key_hash ^ ((chunk * 2654435769) & 0xFFFFFFFF)
        run = bytearray(64)
        for i in range(64):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            run[i] = state >> 24
        chunks.append(bytes(run) * 1024)
    return b"".join(chunks)[:size]


class Gateway:
    def __init__(self):
        self.url = os.environ.get("NVX_TEST_S3_URL", "")
        self.bucket = os.environ.get("NVX_TEST_S3_BUCKET", "")
        self.aws = os.environ.get("NVX_TEST_AWS") or "aws"
        self.env = dict(os.environ)
        self.env.update({
            "AWS_ACCESS_KEY_ID": os.environ.get("NVX_TEST_S3_KEY_ID", ""),
            "AWS_SECRET_ACCESS_KEY": os.environ.get("NVX_TEST_S3_SECRET", ""),
            "AWS_DEFAULT_REGION": os.environ.get("NVX_TEST_S3_REGION") or "us-east-1",
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_CONFIG_FILE": os.devnull,
            "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
            "AWS_PAGER": "",
        })

    def named(self):
        return all([self.url, self.bucket, self.env["AWS_ACCESS_KEY_ID"],
                    self.env["AWS_SECRET_ACCESS_KEY"]])

    def s3api(self, *args):
        return subprocess.run([self.aws, "--endpoint-url", self.url, "s3api", *args],
                              env=self.env, capture_output=True, timeout=120)

    def listing(self, operation, prefix, field):
        """The entries `field` of an s3api listing under `prefix` (one page)."""
        done = self.s3api(operation, "--bucket", self.bucket, "--prefix", prefix, "--output", "json")
        if done.returncode != 0:
            raise RuntimeError(operation + " failed: " + done.stderr.decode(errors="replace"))
        listed = json.loads(done.stdout or b"{}") or {}
        return listed.get(field) or []

    def open_uploads(self, prefix):
        """(key, upload id) of every incomplete upload under `prefix`."""
        return [(u["Key"], u["UploadId"])
                for u in self.listing("list-multipart-uploads", prefix, "Uploads")]

    def abort(self, key, upload_id):
        self.s3api("abort-multipart-upload", "--bucket", self.bucket, "--key", key,
                   "--upload-id", upload_id)

    def keys(self, prefix):
        """The keys of the objects under `prefix`."""
        return {o["Key"] for o in self.listing("list-objects-v2", prefix, "Contents")}

    def object_bytes(self, key, scratch):
        target = os.path.join(scratch, "object")
        done = self.s3api("get-object", "--bucket", self.bucket, "--key", key, target)
        if done.returncode != 0:
            raise RuntimeError("get-object " + key + " failed: " + done.stderr.decode(errors="replace"))
        with open(target, "rb") as f:
            return f.read()

    def delete(self, key):
        self.s3api("delete-object", "--bucket", self.bucket, "--key", key)


def run_host(command, bound, signal_after):
    """Runs `command` for at most `bound` seconds; (status or None, output)."""
    started = time.monotonic()
    env = dict(os.environ)
    # The hosts leave objects behind on purpose (files open at exit, the
    # library's process-wide objects after an unload): no leak report.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    killed = threading.Event()

    def kill_past_bound():
        if host.poll() is None:
            killed.set()
            host.kill()

    timer = threading.Timer(bound, kill_past_bound)
    timer.start()
    lines = []
    try:
        for raw in host.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            lines.append(line)
            if signal_after is not None and line == signal_after:
                host.send_signal(signal.SIGTERM)
        host.wait()
    finally:
        timer.cancel()
    output = "\n".join(lines)
    took = time.monotonic() - started
    if killed.is_set():
        return None, output + "\n[killed: still running after %d s]" % bound
    return host.returncode, output + "\n[ended with %d after %.1f s]" % (host.returncode, took)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--host", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--library", default="")
    parser.add_argument("--system", choices=["linux", "windows"], default="linux")
    args = parser.parse_args()
    case = CASES[args.case]

    gateway = Gateway()
    if not gateway.named():
        if os.environ.get("NVX_REQUIRE_SERVERS") == "1":
            print("NVX_TEST_S3_* is required (NVX_REQUIRE_SERVERS=1) but not set")
            return 1
        print("skipped: NVX_TEST_S3_* not set")
        return 77

    prefix = "lifecycle/%s-%s/" % (args.case, uuid.uuid4().hex[:12])
    command = ([args.emulator] if args.emulator else []) + [args.host]
    command += [args.library, prefix] if args.library else [args.case, prefix]
    failures = []
    status, output = run_host(command, case["bound"], case.get("signal_after"))
    print(output)
    if status is None:
        failures.append("the host did not end within %d s" % case["bound"])
    elif status not in case["exits"]:
        failures.append("exit status %d, expected one of %s" % (status, sorted(case["exits"])))
    for line in case["shows"]:
        if not any(l.startswith(line) for l in output.splitlines()):
            failures.append("the host never printed \"%s\"" % line)

    expected_open = WINDOWS_LEFT_OPEN.get(args.case, set()) if args.system == "windows" else set()
    left_open = gateway.open_uploads(prefix)
    open_keys = {key[len(prefix):] for key, _ in left_open}
    if open_keys != expected_open:
        failures.append("incomplete uploads left: %s (expected: %s)" %
                        (sorted(open_keys) or "none", sorted(expected_open) or "none"))
    for key, upload_id in left_open:
        gateway.abort(key, upload_id)

    stored_keys = gateway.keys(prefix)
    with tempfile.TemporaryDirectory() as scratch:
        for name, (rule, size) in sorted(case["objects"].items()):
            key = prefix + name
            stored = gateway.object_bytes(key, scratch) if key in stored_keys else None
            whole = stored is not None and stored == pattern(name, size)
            if stored is not None:
                gateway.delete(key)
            if stored is not None and not whole:
                failures.append("%s holds %d bytes that are not the host's" % (name, len(stored)))
            elif rule == WHOLE and stored is None:
                failures.append("%s was not stored" % name)
            elif rule == ABSENT and stored is not None:
                failures.append("%s was stored though the host never closed it" % name)
            else:
                print("%s: %s" % (name, "whole" if whole else "absent"))

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
