#!/usr/bin/env python3
"""A small S3-shaped server on 127.0.0.1 that misbehaves on request.

It keeps objects and multipart uploads in memory (path-style addressing,
/BUCKET/KEY; signatures are not checked) and applies scripted faults to the
requests that match them. Every request is written to the log file as one
line, so a test can see what reached the server: tab-separated
"n=", "conn=" (connection number), "op=", "method=", "path=" (as sent),
"query=", "body=" (length) and one "h:NAME=VALUE" per header.

    fault_server.py --log FILE [--object KEY=SIZE]... [--fault SPEC]...
                    [--max-seconds N] [--max-requests N] [--body-rate BYTES_PER_SECOND]
                    [--tls-cert PEM --tls-key PEM]   (https instead of http)
                    [--upstream URL]

With --upstream (an S3 gateway, http://HOST:PORT), the server keeps no
objects: every request that no fault answers goes on to URL as it came
(headers and Host included, so its signature holds) and the reply comes
back; lose-reply sends the request on, then resets the connection.

With --body-rate, request bodies are read at about that rate, and a line
"op=BODYSTART" with the method and path is logged as a body begins to
arrive, so a test can act while a transfer is under way.

KEY is BUCKET/KEY. Object bytes are a fixed function of the offset, so tests
know them without being told. SPEC is OP[@SKIP]:KIND[:COUNT[:ARG]], applied
to the first COUNT (default 1, "*" = every) requests of operation OP after
the first SKIP (default 0) of them, in the order given. OP is HEAD, GET,
PUT, DELETE, INIT, PART, COMPLETE, ABORT, LISTUPLOADS, LISTPARTS or ANY.
KINDs:
    slowdown        503 with an S3 <Error> SlowDown and "Retry-After: ARG" (default 0)
    status          reply ARG ("404" or "404:NoSuchKey"), S3 error body
    reset           send the headers and half the body, then reset the connection
    cut             answer a ranged GET as usual (206), but send half the range's
                    bytes, then reset the connection
    stall           send the headers and a few bytes, then stay silent ARG seconds (default 10)
    ignore-range    answer a ranged GET with 200 and the whole object
    other-etag      answer with another ETag (content unchanged)
    mutate          change the object (content and ETag) before answering
    error200        answer 200 with an <Error> body whose code is ARG (default InternalError)
    corrupt         flip one byte of the received body before storing it
    lose-reply      do the work, then reset the connection instead of replying
    reply200        answer 200 with the body ARG (XML, malformed, or empty), doing no work
    encoded         answer a GET with its bytes gzip-compressed and "Content-Encoding: gzip"
                    (206 with the range's Content-Range for a ranged GET), unasked
    wrong-range     answer a ranged GET with 206 and a Content-Range one byte further on
    unsatisfiable   answer a ranged GET with 416 and "bytes */<size>", as for a range past the end
    short-body      answer a GET with the full Content-Length, send half the body, close
    long-body       answer a ranged GET with 206, its Content-Range, and ARG (default 100)
                    more body bytes than the range holds (Content-Length counts them)
    redirect        answer 307 with "Location: ARG" (default http://127.0.0.1:9/elsewhere)
    endless-headers send the status line, then header lines without end (ARG MiB, default 64)
    slowloris       send the status line, then one header byte every ARG seconds (default 0.5)
                    for as long as the client listens
    delay           wait ARG seconds (default 1), then answer as usual

The first line on standard output is the port. The server stops by itself
after --max-seconds (default 120) or --max-requests (default 2000), or when
its standard input closes (whoever started it is gone).

Test programs do not start it themselves (one built for Windows runs under
Wine and could not): they ask one control process per test run, which the
run starts before the tests and stops after them (a CTest fixture):

    fault_server.py start --port-file FILE   the control process, in the
                                             background; FILE gets its port
    fault_server.py stop --port-file FILE    stops it and every server it started

It answers on 127.0.0.1:
    POST   /servers            body: a server's options, one a line (--log and the
                               certificate options are its own); "--tls" for https
                               with a certificate for 127.0.0.1 that it makes once.
                               Reply: the new server's port.
    GET    /servers/PORT/log   that server's log
    DELETE /servers/PORT       stops that server
    GET    /tls-cert           the certificate (PEM) of the --tls servers
    GET    /other-cert         another self-signed certificate for 127.0.0.1
    POST   /quit               stops everything
It ends by itself after --idle-seconds (default 1800) without a request.
"""

import argparse
import hashlib
import os
import re
import socket
import subprocess
import struct
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def pattern_bytes(size):
    # Byte i is (i * 131 + i // 251) % 256: no short period that a wrong
    # offset could hide behind.
    return bytes(((i * 131 + i // 251) % 256) for i in range(size))


def etag_of(data):
    return '"' + hashlib.md5(data).hexdigest() + '"'


def multipart_etag_of(parts):
    # As S3 and the Ceph gateway make it: the MD5 of the parts' binary MD5s,
    # then "-" and the number of parts.
    digests = b"".join(hashlib.md5(part).digest() for part in parts)
    return '"%s-%d"' % (hashlib.md5(digests).hexdigest(), len(parts))


class Fault:
    def __init__(self, spec):
        parts = spec.split(":", 3)
        if len(parts) < 2:
            raise ValueError("fault spec needs OP:KIND: " + spec)
        op, _, skip = parts[0].partition("@")
        self.op = op.upper()
        self.skip = int(skip) if skip else 0
        self.kind = parts[1]
        count = parts[2] if len(parts) > 2 and parts[2] != "" else "1"
        self.remaining = None if count == "*" else int(count)
        self.arg = parts[3] if len(parts) > 3 else ""

    def take(self, op):
        if self.op not in (op, "ANY"):
            return False
        if self.skip > 0:
            self.skip -= 1
            return False
        if self.remaining is None:
            return True
        if self.remaining <= 0:
            return False
        self.remaining -= 1
        return True


class State:
    def __init__(self, log_path, faults, max_requests):
        self.lock = threading.Lock()
        self.objects = {}  # "bucket/key" -> bytes
        self.etags = {}
        self.uploads = {}  # upload id -> {"key": ..., "parts": {n: bytes}}
        self.faults = faults
        self.log = open(log_path, "a", buffering=1)
        self.requests = 0
        self.max_requests = max_requests
        self.body_rate = 0
        self.upstream = None
        self.connections = 0
        self.done = threading.Event()

    def put(self, path, data, etag=None):
        self.objects[path] = data
        self.etags[path] = etag or etag_of(data)

    def fault_for(self, op):
        with self.lock:
            for fault in self.faults:
                if fault.take(op):
                    return fault
        return None


def classify(method, query, has_key):
    if method == "POST" and "uploads" in query:
        return "INIT"
    if method == "POST" and "uploadId" in query:
        return "COMPLETE"
    if method == "PUT" and "uploadId" in query:
        return "PART"
    if method == "DELETE" and "uploadId" in query:
        return "ABORT"
    if method == "GET" and "uploads" in query:
        return "LISTUPLOADS"
    if method == "GET" and "uploadId" in query:
        return "LISTPARTS"
    return method


def error_xml(code, message="", request_id="req-fault-1"):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message>"
            "<RequestId>%s</RequestId></Error>" % (code, message, request_id)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FaultServer/1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def setup(self):
        super().setup()
        with self.server.state.lock:
            self.server.state.connections += 1
            self.connection_id = self.server.state.connections

    # -- helpers ------------------------------------------------------------

    def reply(self, status, body=b"", headers=None, head_only=False):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("x-amz-request-id", "req-%d" % self.server.state.requests)
        self.end_headers()
        if body and not head_only:
            self.wfile.write(body)

    def reply_error(self, status, code, message=""):
        self.reply(status, error_xml(code, message), {"Content-Type": "application/xml"},
                   head_only=self.command == "HEAD")

    def reset_connection(self):
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        rate = self.server.state.body_rate
        if not length or not rate:
            body = self.rfile.read(length) if length else b""
            return body if len(body) == length else None
        state = self.server.state
        with state.lock:
            state.log.write("op=BODYSTART\tmethod=%s\tpath=%s\n" % (self.command, self.path))
        chunks = []
        step = max(1, rate // 10)
        while length > 0:
            chunk = self.rfile.read(min(step, length))
            if not chunk:
                break
            chunks.append(chunk)
            length -= len(chunk)
            time.sleep(0.1)
        # A body cut off (the client went away) is dropped, as stores do.
        return b"".join(chunks) if length == 0 else None

    # -- dispatch -----------------------------------------------------------

    def handle_any(self):
        state = self.server.state
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)[1:]  # bucket/key
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        bucket, _, key = path.partition("/")
        op = classify(self.command, query, bool(key))
        body = self.read_body() if self.command in ("PUT", "POST") else b""
        if body is None:
            self.close_connection = True
            return
        with state.lock:
            state.requests += 1
            fields = ["n=%d" % state.requests, "conn=%d" % self.connection_id, "op=" + op,
                      "method=" + self.command, "path=" + parsed.path, "query=" + parsed.query,
                      "body=%d" % len(body)]
            fields += ["h:%s=%s" % (k.lower(), v) for k, v in self.headers.items()]
            state.log.write("\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields) + "\n")
            if state.requests >= state.max_requests:
                state.done.set()
        fault = state.fault_for(op)
        if fault is not None and fault.kind == "corrupt" and body:
            body = bytes([body[0] ^ 0xFF]) + body[1:]
            fault = None
        if fault is not None and fault.kind == "delay":
            time.sleep(float(fault.arg or "1"))
        if fault is not None and fault.kind == "mutate":
            with state.lock:
                if path in state.objects:
                    data = state.objects[path]
                    state.put(path, bytes([data[0] ^ 0xFF]) + data[1:] if data else b"x")
            fault = None
        if fault is not None and self.apply_fault(fault, path):
            return
        if state.upstream:
            self.forward(body, fault)
            return
        self.serve(op, bucket, key, path, query, body, fault)

    def forward(self, body, fault):
        import http.client
        upstream = urllib.parse.urlsplit(self.server.state.upstream)
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in ("connection", "expect", "keep-alive", "transfer-encoding")}
        connection = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=60)
        try:
            connection.request(self.command, self.path, body=body or None, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
        finally:
            connection.close()
        if fault is not None and fault.kind == "lose-reply":
            self.reset_connection()
            return
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in ("connection", "content-length", "keep-alive", "transfer-encoding"):
                self.send_header(name, value)
        length = answer.getheader("Content-Length") if self.command == "HEAD" else None
        self.send_header("Content-Length", length or str(len(data)))
        self.end_headers()
        if data and self.command != "HEAD":
            self.wfile.write(data)

    def apply_fault(self, fault, path):
        """Handles the faults that replace the reply; False for the others."""
        kind = fault.kind
        if kind == "slowdown":
            self.reply(503, error_xml("SlowDown", "Please reduce your request rate."),
                       {"Retry-After": fault.arg or "0", "Content-Type": "application/xml"},
                       head_only=self.command == "HEAD")
            return True
        if kind == "status":
            status, _, code = fault.arg.partition(":")
            self.reply_error(int(status), code or "Fault")
            return True
        if kind == "error200":
            self.reply(200, error_xml(fault.arg or "InternalError", "scripted"),
                       {"Content-Type": "application/xml"})
            return True
        if kind == "reply200":
            self.reply(200, fault.arg.encode(), {"Content-Type": "application/xml"},
                       head_only=self.command == "HEAD")
            return True
        if kind == "redirect":
            self.reply(307, b"", {"Location": fault.arg or "http://127.0.0.1:9/elsewhere"},
                       head_only=self.command == "HEAD")
            return True
        if kind == "endless-headers":
            self.send_response_only(200)
            filler = b"X-Filler: " + b"a" * 1000 + b"\r\n"
            try:
                for _ in range(int(float(fault.arg or "64") * 1024)):
                    self.wfile.write(filler)
            except OSError:
                pass
            self.close_connection = True
            return True
        if kind == "slowloris":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            try:
                while not self.server.state.done.is_set():
                    self.wfile.write(b"X")
                    self.wfile.flush()
                    time.sleep(float(fault.arg or "0.5"))
            except OSError:
                pass
            self.close_connection = True
            return True
        if kind in ("reset", "stall"):
            data = self.server.state.objects.get(path, b"0123456789" * 100)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("ETag", self.server.state.etags.get(path, '"x"'))
            self.end_headers()
            if kind == "reset":
                self.wfile.write(data[: len(data) // 2])
                self.reset_connection()
            else:
                self.wfile.write(data[:3])
                self.wfile.flush()
                time.sleep(float(fault.arg or "10"))
                self.close_connection = True
            return True
        return False

    def serve(self, op, bucket, key, path, query, body, fault):
        state = self.server.state
        md5 = self.headers.get("Content-MD5")
        if md5 is not None and op in ("PUT", "PART"):
            import base64
            if base64.b64encode(hashlib.md5(body).digest()).decode() != md5:
                self.reply_error(400, "BadDigest", "The Content-MD5 you specified did not match")
                return
        if op in ("HEAD", "GET"):
            self.serve_read(path, fault)
        elif op == "PUT":
            with state.lock:
                state.put(path, body)
            self.reply(200, b"", {"ETag": state.etags[path]})
        elif op == "DELETE":
            with state.lock:
                if bucket != "nvx-fault" and bucket:
                    self.reply_error(404, "NoSuchBucket")
                    return
                state.objects.pop(path, None)
            self.reply(204)
        elif op == "INIT":
            upload_id = uuid.uuid4().hex
            with state.lock:
                state.uploads[upload_id] = {"key": key, "bucket": bucket, "parts": {}}
            self.reply(200, ("<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key>"
                             "<UploadId>%s</UploadId></InitiateMultipartUploadResult>"
                             % (bucket, key, upload_id)).encode(), {"Content-Type": "application/xml"})
        elif op == "PART":
            with state.lock:
                upload = state.uploads.get(query.get("uploadId"))
                if upload is None:
                    self.reply_error(404, "NoSuchUpload")
                    return
                upload["parts"][int(query["partNumber"])] = body
            self.reply(200, b"", {"ETag": etag_of(body)})
        elif op == "COMPLETE":
            self.serve_complete(path, query, body, fault)
        elif op == "ABORT":
            with state.lock:
                gone = state.uploads.pop(query.get("uploadId"), None)
            if gone is None:
                self.reply_error(404, "NoSuchUpload")
            else:
                self.reply(204)
        elif op == "LISTUPLOADS":
            prefix = query.get("prefix", "")
            with state.lock:
                items = [(u["key"], uid) for uid, u in state.uploads.items()
                         if u["bucket"] == bucket and u["key"].startswith(prefix)]
            xml = "".join("<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>" % (
                k.replace("&", "&amp;").replace("<", "&lt;"), uid) for k, uid in sorted(items))
            self.reply(200, ("<ListMultipartUploadsResult><Bucket>%s</Bucket>%s"
                             "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>"
                             % (bucket, xml)).encode(), {"Content-Type": "application/xml"})
        elif op == "LISTPARTS":
            with state.lock:
                upload = state.uploads.get(query.get("uploadId"))
                parts = dict(upload["parts"]) if upload else None
            if parts is None:
                self.reply_error(404, "NoSuchUpload")
                return
            xml = "".join("<Part><PartNumber>%d</PartNumber><ETag>%s</ETag><Size>%d</Size></Part>"
                          % (n, etag_of(d).replace('"', "&quot;"), len(d)) for n, d in sorted(parts.items()))
            self.reply(200, ("<ListPartsResult><IsTruncated>false</IsTruncated>%s</ListPartsResult>"
                             % xml).encode(), {"Content-Type": "application/xml"})
        else:
            self.reply_error(405, "MethodNotAllowed")

    def serve_complete(self, path, query, body, fault):
        import re
        state = self.server.state
        numbers = [int(n) for n in re.findall(rb"<PartNumber>(\d+)</PartNumber>", body)]
        with state.lock:
            upload = state.uploads.get(query.get("uploadId"))
            if upload is None:
                self.reply_error(404, "NoSuchUpload")
                return
            if not numbers or any(n not in upload["parts"] for n in numbers):
                self.reply_error(400, "InvalidPart")
                return
            parts = [upload["parts"][n] for n in sorted(numbers)]
            state.put(path, b"".join(parts), multipart_etag_of(parts))
            del state.uploads[query["uploadId"]]
        if fault is not None and fault.kind == "lose-reply":
            self.reset_connection()
            return
        # Like Ceph's gateway: an empty ETag in the reply.
        self.reply(200, b"<CompleteMultipartUploadResult><ETag></ETag></CompleteMultipartUploadResult>",
                   {"Content-Type": "application/xml"})

    def serve_read(self, path, fault):
        state = self.server.state
        with state.lock:
            data = state.objects.get(path)
            etag = state.etags.get(path)
        head_only = self.command == "HEAD"
        if data is None:
            self.reply_error(404, "NoSuchKey", "The specified key does not exist.")
            return
        if fault is not None and fault.kind == "other-etag":
            etag = '"00000000000000000000000000000000"'
        if_match = self.headers.get("If-Match")
        if if_match is not None and if_match != etag and (fault is None or fault.kind != "other-etag"):
            self.reply_error(412, "PreconditionFailed", "At least one of the pre-conditions failed")
            return
        range_header = self.headers.get("Range")
        if head_only or range_header is None or (fault is not None and fault.kind == "ignore-range"):
            self.reply(200, data, {"ETag": etag}, head_only=head_only)
            return
        first, _, last = range_header[len("bytes="):].partition("-")
        first = int(first)
        last = min(int(last), len(data) - 1) if last else len(data) - 1
        if first >= len(data) or (fault is not None and fault.kind == "unsatisfiable"):
            self.reply(416, b"", {"Content-Range": "bytes */%d" % len(data)})
            return
        headers = {"ETag": etag, "Content-Range": "bytes %d-%d/%d" % (first, last, len(data))}
        kind = fault.kind if fault is not None else ""
        if kind == "encoded":
            import gzip
            headers["Content-Encoding"] = "gzip"
            self.reply(206, gzip.compress(data[first:last + 1]), headers)
            return
        if kind == "wrong-range":
            headers["Content-Range"] = "bytes %d-%d/%d" % (first + 1, last + 1, len(data))
            self.reply(206, data[first + 1:last + 2], headers)
            return
        if kind == "long-body":
            self.reply(206, data[first:last + 1] + b"\xEE" * int(fault.arg or "100"), headers)
            return
        if kind in ("cut", "short-body"):
            # Half the range's bytes, then a reset (cut) or a clean close.
            body = data[first:last + 1]
            self.send_response(206)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            if kind == "cut":
                self.reset_connection()
            else:
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_WR)
            return
        self.reply(206, data[first:last + 1], headers)

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-reply (it refused the reply, or stopped
        # a transfer it no longer needs) is routine here, not worth a trace.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--object", action="append", default=[])
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--max-seconds", type=float, default=120)
    parser.add_argument("--max-requests", type=int, default=2000)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--body-rate", type=int, default=0)
    parser.add_argument("--upstream")
    args = parser.parse_args()

    state = State(args.log, [Fault(spec) for spec in args.fault], args.max_requests)
    state.body_rate = args.body_rate
    state.upstream = args.upstream
    for spec in args.object:
        path, _, size = spec.rpartition("=")
        state.put(path, pattern_bytes(int(size)))

    server = Server(("127.0.0.1", 0), Handler)
    server.state = state
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        state.done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    state.done.wait(args.max_seconds)
    server.shutdown()
    server.server_close()


# -- the control process ------------------------------------------------------


class Control:
    """The fault servers of one test run, each its own process as its test
    asked for it, and the certificate the --tls ones share."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.children = {}  # port -> (process, log path)
        self.started = 0
        self.have_cert = False
        self.last_request = time.monotonic()
        self.quit = threading.Event()

    def cert_paths(self, name="tls"):
        return os.path.join(self.folder, name + ".pem"), os.path.join(self.folder, name + "-key.pem")

    def make_cert(self):
        """The servers' certificate and an unrelated one, for a client that
        trusts the wrong party. 127.0.0.1 is named both as an address and as
        a DNS name: Schannel's check of a configured bundle matches DNS names
        only."""
        with self.lock:
            if not self.have_cert:
                for name in ("tls", "other"):
                    cert, key = self.cert_paths(name)
                    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"],
                                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                self.have_cert = True

    def start(self, options):
        """Starts a fault server with `options`; its port. Raises ValueError
        with the server's complaint when it does not start."""
        if any(o in ("--log", "--tls-cert", "--tls-key") for o in options):
            raise ValueError("--log, --tls-cert and --tls-key are the control's to give")
        if "--tls" in options:
            self.make_cert()
            cert, key = self.cert_paths()
            options = [o for o in options if o != "--tls"] + ["--tls-cert", cert, "--tls-key", key]
        with self.lock:
            self.started += 1
            name = os.path.join(self.folder, "server-%d" % self.started)
        with open(name + ".err", "w") as err:
            # Its standard input is the lifeline: it ends when that closes.
            child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--log", name + ".log"] + options,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        line = child.stdout.readline().strip()
        if not line.isdigit():
            child.kill()
            child.wait()
            with open(name + ".err") as err:
                raise ValueError(err.read().strip() or "it ended without a port")
        port = int(line)
        with self.lock:
            # Servers that ended by themselves (their test crashed) are reaped here.
            self.children = {p: c for p, c in self.children.items() if c[0].poll() is None}
            self.children[port] = (child, name + ".log")
        return port

    def log_of(self, port):
        with self.lock:
            entry = self.children.get(port)
        if entry is None:
            return None
        try:
            with open(entry[1]) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def stop(self, port):
        with self.lock:
            entry = self.children.pop(port, None)
        if entry is None:
            return False
        end_child(entry[0])
        return True

    def stop_all(self):
        with self.lock:
            children, self.children = [c for c, _ in self.children.values()], {}
        for child in children:
            end_child(child)


def end_child(child):
    child.stdin.close()
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def answer(self, status, text=""):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def control(self):
        """The control, noting that it is still in use."""
        control = self.server.control
        control.last_request = time.monotonic()
        return control

    def port_in_path(self, suffix):
        """The PORT of /servers/PORT{suffix}, or None."""
        match = re.fullmatch(r"/servers/(\d{1,5})" + re.escape(suffix), self.path)
        return int(match.group(1)) if match else None

    def do_POST(self):
        control = self.control()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        if self.path == "/quit":
            self.answer(200, "bye")
            control.quit.set()
        elif self.path == "/servers":
            try:
                port = control.start([line for line in body.split("\n") if line != ""])
            except (ValueError, OSError, subprocess.SubprocessError) as error:
                self.answer(400, "the fault server did not start: %s" % error)
                return
            self.answer(200, "%d" % port)
        else:
            self.answer(404, "no such thing")

    def do_GET(self):
        control = self.control()
        port = self.port_in_path("/log")
        log = control.log_of(port) if port is not None else None
        if log is not None:
            self.answer(200, log)
        elif self.path in ("/tls-cert", "/other-cert") and control.have_cert:
            with open(control.cert_paths(self.path[1:-len("-cert")])[0]) as pem:
                self.answer(200, pem.read())
        else:
            self.answer(404, "no such thing")

    def do_DELETE(self):
        control = self.control()
        port = self.port_in_path("")
        if port is not None and control.stop(port):
            self.answer(200, "stopped")
        else:
            self.answer(404, "no such server")


def serve_control(port_file, idle_seconds):
    import tempfile
    with tempfile.TemporaryDirectory(prefix="nvx-fault-") as folder:
        control = Control(folder)
        server = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
        server.daemon_threads = True
        server.control = control
        threading.Thread(target=server.serve_forever, daemon=True).start()
        # Written whole, then renamed: a reader never sees half a port.
        with open(port_file + ".new", "w") as out:
            out.write("%d\n" % server.server_address[1])
        os.replace(port_file + ".new", port_file)
        while not control.quit.wait(5):
            if time.monotonic() - control.last_request > idle_seconds:
                break
        server.shutdown()
        server.server_close()
        control.stop_all()


def read_port(port_file):
    try:
        with open(port_file) as f:
            text = f.read().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def start_control(port_file, idle_seconds):
    """Starts the control process in a session of its own, its output away
    from the caller's (a test runner waits until those close), and waits
    for its port."""
    stop_control(port_file)
    with open(port_file + ".log", "w") as log:
        subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--port-file", port_file,
                          "--idle-seconds", str(idle_seconds)],
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        port = read_port(port_file)
        if port is not None:
            print("fault server control on 127.0.0.1:%d" % port)
            return 0
        time.sleep(0.05)
    print("the fault server control did not start; see " + port_file + ".log")
    return 1


def stop_control(port_file):
    import urllib.request
    port = read_port(port_file)
    if port is not None:
        try:
            request = urllib.request.Request("http://127.0.0.1:%d/quit" % port, method="POST")
            urllib.request.urlopen(request, timeout=10).read()
        except OSError:
            pass  # already gone
    for path in (port_file, port_file + ".new"):
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    return 0


def control_main(argv):
    parser = argparse.ArgumentParser(prog="fault_server.py")
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--idle-seconds", type=float, default=1800)
    args = parser.parse_args(argv)
    port_file = os.path.abspath(args.port_file)
    if args.command == "start":
        return start_control(port_file, args.idle_seconds)
    if args.command == "stop":
        return stop_control(port_file)
    serve_control(port_file, args.idle_seconds)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("start", "stop", "serve"):
        sys.exit(control_main(sys.argv[1:]))
    main()
