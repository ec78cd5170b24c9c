#!/usr/bin/env python3
"""A scanner stand-in speaking the A3 scan message protocol over TCP.

It plays the device side: lock, unlock, job settings (read and write),
reset, the ADF paper status in both forms, start and end of a job, and
after the image-data request the job's data messages: for every page an
image start, image data chunks carrying pieces of a JPEG file or raw lines,
an image end; then the end of the scan, or an abort with a reason. It
watches for the host's cancel request between chunks.

Every request it receives is appended to a JSON-lines log (--log) so that
tests can check the bytes the host sent.

It is meant to run inside a private network namespace created by the test.
"""
import argparse
import json
import select
import socket
import struct
import sys
import time

COOKIE = 0x41535001
HEADER = struct.Struct("<IHHI")
DATA_BODY = struct.Struct("<BBBBIIII")

E_LOCK, E_UNLOCK, E_START, E_CANCEL, E_END, E_IMAGE_DATA = 0, 1, 2, 3, 4, 5
E_GET_SETTINGS, E_SET_SETTINGS, E_RESET_SETTINGS, E_ADF_STATUS = 6, 7, 8, 11

D_SUCCESS, D_ABORT, D_DUPLEX_START, D_DUPLEX_END = 0, 13, 14, 15
D_IMAGE_START, D_IMAGE_END, D_SCAN_END, D_NOT_READY = 16, 17, 18, 19


def reply(status=0, payload=b"", cookie=COOKIE, direction=0x80, length=None):
    n = len(payload) if length is None else length
    return HEADER.pack(cookie, direction, status, n) + payload


def data_message(code, dtype=0, side=0, bpp=0, start=0, lines=0, width=0, payload=b"", length=None, body=None):
    if body is None:
        body = DATA_BODY.pack(dtype, side, bpp, 0, start, lines, width, width)
    n = 20 + len(payload) if length is None else length
    return HEADER.pack(COOKIE, 0x80, code, n) + body + payload


class Page:
    def __init__(self, spec):
        # file[:width:lines:datatype:bytes per pixel]
        parts = spec.split(":")
        self.data = open(parts[0], "rb").read()
        self.width = int(parts[1]) if len(parts) > 1 else 0
        self.lines = int(parts[2]) if len(parts) > 2 else 0
        self.dtype = int(parts[3]) if len(parts) > 3 else 14
        # XRGB lines (type 1) have four bytes a pixel; their header says 4
        # unless the spec gives what it says.
        default = 4 if self.dtype == 1 else 3 if self.dtype in (0, 10, 11, 12) else 1
        self.bpp = int(parts[4]) if len(parts) > 4 else default


class Device:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.lock_busy_left = args.lock_busy
        self.pages = [Page(p) for p in args.page] * args.repeat
        self.settings = bytearray(128)
        # The device's own job block: a scannable area and marker bytes the
        # host must keep where it does not set them.
        struct.pack_into("<hhhh", self.settings, 12, 0, 0, 32767, 32767)
        self.settings[20:28] = bytes([0xD0 + i for i in range(8)])
        self.settings[100:104] = b"\xAA\xBB\xCC\xDD"
        self.last_settings = None
        self.job_armed = False
        self.cache = {}

    def record(self, message, header, payload):
        if self.log:
            self.log.write(json.dumps({"message": message, "header": header.hex(), "payload": payload.hex()}) + "\n")
            self.log.flush()

    @staticmethod
    def recv_exact(conn, n):
        buf = b""
        while len(buf) < n:
            chunk = conn.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return buf

    def read_request(self, conn):
        raw = self.recv_exact(conn, 12)
        if raw is None:
            return None
        cookie, direction, message, length = HEADER.unpack(raw)
        payload = b""
        if length:
            payload = self.recv_exact(conn, length) or b""
        self.record(message, raw, payload)
        return message, payload

    def serve(self, conn):
        while True:
            req = self.read_request(conn)
            if req is None:
                return
            msg, payload = req
            a = self.args
            if msg == E_LOCK:
                st = a.lock_status
                if self.lock_busy_left > 0:
                    self.lock_busy_left -= 1
                    st = 2
                conn.sendall(reply(st))
            elif msg in (E_UNLOCK, E_RESET_SETTINGS):
                conn.sendall(reply(0))
            elif msg == E_END:
                conn.sendall(reply(0))
            elif msg == E_GET_SETTINGS:
                conn.sendall(reply(0, bytes(self.settings)))
            elif msg == E_SET_SETTINGS:
                self.last_settings = payload
                conn.sendall(reply(a.settings_status))
            elif msg == E_ADF_STATUS:
                value = struct.pack("<I", a.paper) + b"\xEE" * a.paper_extra
                conn.sendall(reply(a.paper_status, value if a.paper_status == 0 else b""))
            elif msg == E_START:
                conn.sendall(reply(a.start_status))
                self.job_armed = a.start_status == 0
            elif msg == E_IMAGE_DATA:
                if self.job_armed:
                    self.job_armed = False
                    if not self.run_job(conn):
                        return
            elif msg == E_CANCEL:
                pass  # outside the data phase: nothing to cancel
            else:
                conn.sendall(reply(3))

    def cancelled(self, conn):
        """Non-blocking look for the host's cancel request."""
        r, _, _ = select.select([conn], [], [], 0)
        if not r:
            return False
        req = self.read_request(conn)
        return req is None or req[0] == E_CANCEL

    def side(self):
        source = self.last_settings[41] if self.last_settings and len(self.last_settings) > 41 else 2
        return 3 if source == 1 else 0

    def run_job(self, conn):
        a = self.args
        for _ in range(a.not_ready):
            conn.sendall(data_message(D_NOT_READY))
        if a.silent_at_start:
            select.select([conn], [], [], 3600)
            return False
        if a.bad_length is not None:
            # A broken device: a length no page can have, and nothing behind it.
            conn.sendall(data_message(D_SUCCESS, dtype=14, length=a.bad_length))
            return True
        if a.bad_code is not None:
            conn.sendall(data_message(a.bad_code))
            return True
        if a.short_length is not None:
            # A data message that is only as long as its DataLength (below
            # its 20-byte body) says; the job goes on behind it.
            conn.sendall(HEADER.pack(COOKIE, 0x80, D_NOT_READY, a.short_length) + b"\0" * a.short_length)
        chunks_sent = 0
        side = self.side()
        for n, page in enumerate(self.pages):
            if a.abort_after_pages is not None and n >= a.abort_after_pages:
                return self.abort(conn)
            if a.manual_duplex and n == (len(self.pages) + 1) // 2:
                conn.sendall(data_message(D_DUPLEX_START))
                time.sleep(a.duplex_wait)
                conn.sendall(data_message(D_DUPLEX_END))
            page_side = 2 if (a.duplex_backs and n % 2 == 1) else side
            conn.sendall(data_message(D_IMAGE_START, dtype=page.dtype, side=page_side, bpp=page.bpp,
                                      width=page.width))
            view = memoryview(page.data)
            chunk = a.chunk
            line_bytes = 0
            if page.dtype != 14 and page.lines:
                line_bytes = len(page.data) // page.lines
                chunk = max(line_bytes, (chunk // line_bytes) * line_bytes)
            if self.plain(a):
                # Nothing to watch between chunks but the cancel: the page's
                # messages are made once and sent as they are.
                key = (id(page), chunk, page_side)
                if key not in self.cache:
                    parts = []
                    for offset in range(0, len(page.data), chunk):
                        piece = view[offset:offset + chunk]
                        count = len(piece) // line_bytes if line_bytes else page.lines
                        first = offset // line_bytes if line_bytes else 0
                        parts.append(data_message(D_SUCCESS, dtype=page.dtype, side=page_side, bpp=page.bpp,
                                                  start=first, lines=count, width=page.width, payload=bytes(piece)))
                    self.cache[key] = parts
                for part in self.cache[key]:
                    if self.cancelled(conn):
                        conn.sendall(data_message(D_ABORT))
                        return True
                    conn.sendall(part)
                conn.sendall(data_message(D_IMAGE_END, dtype=page.dtype, side=page_side, bpp=page.bpp,
                                          lines=page.lines, width=page.width))
                continue
            offset = 0
            odd_at = a.zero_chunk_at if a.zero_chunk_at is not None else a.settings_reply_at
            odd_offset = odd_at * line_bytes if (odd_at is not None and n == 0 and line_bytes) else None
            chunks_of_page = 0
            while offset < len(page.data):
                if a.empty_message_after is not None and n == a.empty_message_page and \
                        chunks_of_page == a.empty_message_after:
                    # A whole data message (32 bytes) whose DataLength says
                    # there is nothing behind its header.
                    conn.sendall(data_message(D_SUCCESS, dtype=page.dtype, side=page_side, bpp=page.bpp,
                                              width=page.width, length=0))
                if odd_offset is not None and offset == odd_offset:
                    odd_offset = None
                    if a.zero_chunk_at is not None:
                        # A chunk that announces no lines (and no geometry)
                        # but carries payload.
                        conn.sendall(data_message(D_SUCCESS, payload=b"\x77" * 108))
                    else:
                        # A settings reply out of place: status 0, 128 zero bytes.
                        conn.sendall(reply(0, bytes(128)))
                if self.cancelled(conn):
                    # The device ends the cancelled job and keeps sending a
                    # little of what it had queued.
                    conn.sendall(data_message(D_SUCCESS, dtype=page.dtype, payload=b"\0" * 1000))
                    conn.sendall(data_message(D_ABORT))
                    return True
                end = offset + chunk
                if odd_offset is not None and offset < odd_offset < end:
                    end = odd_offset
                piece = bytes(view[offset:end])
                count = len(piece) // line_bytes if line_bytes else page.lines
                first = offset // line_bytes if line_bytes else 0
                if a.close_after_chunks is not None and chunks_sent >= a.close_after_chunks:
                    msg = data_message(D_SUCCESS, dtype=page.dtype, side=page_side, bpp=page.bpp, start=first,
                                       lines=count, width=page.width, payload=piece)
                    conn.sendall(msg[:len(msg) // 2])
                    return False
                conn.sendall(data_message(D_SUCCESS, dtype=page.dtype, side=page_side, bpp=page.bpp, start=first,
                                          lines=count, width=page.width, payload=piece))
                chunks_sent += 1
                chunks_of_page += 1
                offset += len(piece)
                if a.chunk_delay:
                    time.sleep(a.chunk_delay)
                if a.silent_after_chunks is not None and chunks_sent >= a.silent_after_chunks:
                    select.select([conn], [], [], 3600)
                    return False
            if a.no_page_end:
                select.select([conn], [], [], 3600)
                return False
            conn.sendall(data_message(D_IMAGE_END, dtype=page.dtype, side=page_side, bpp=page.bpp,
                                      lines=page.lines, width=page.width))
        if a.abort_after_pages is not None and a.abort_after_pages >= len(self.pages):
            return self.abort(conn)
        conn.sendall(data_message(D_SCAN_END))
        return True

    @staticmethod
    def plain(a):
        return (a.close_after_chunks is None and not a.chunk_delay and a.silent_after_chunks is None
                and not a.no_page_end and a.zero_chunk_at is None and a.settings_reply_at is None
                and a.empty_message_after is None)

    def abort(self, conn):
        body = struct.pack("<I", self.args.abort_reason) + bytes(16)
        conn.sendall(data_message(D_ABORT, body=body))
        return True


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9200)
    p.add_argument("--page", action="append", default=[],
                   help="file[:width:lines:datatype[:bytes per pixel]] served as one page (datatype 14 = JPEG)")
    p.add_argument("--repeat", type=int, default=1, help="serve the list of pages this many times")
    p.add_argument("--chunk", type=int, default=65536, help="payload bytes per data message")
    p.add_argument("--lock-status", type=int, default=0)
    p.add_argument("--lock-busy", type=int, default=0, help="answer this many lock requests busy")
    p.add_argument("--settings-status", type=int, default=0)
    p.add_argument("--start-status", type=int, default=0)
    p.add_argument("--paper", type=int, default=1, help="paper status value (0: no paper)")
    p.add_argument("--paper-status", type=int, default=0, help="status of the paper query's reply")
    p.add_argument("--not-ready", type=int, default=0, help="not-ready messages before the first page")
    p.add_argument("--abort-after-pages", type=int, default=None)
    p.add_argument("--abort-reason", type=int, default=0, help="the four bytes at offset 12 of the abort")
    p.add_argument("--manual-duplex", action="store_true", help="a manual-duplex wait after the first half")
    p.add_argument("--duplex-wait", type=float, default=0.2)
    p.add_argument("--duplex-backs", action="store_true", help="every second page is a back side")
    p.add_argument("--chunk-delay", type=float, default=0.0, help="seconds between data messages")
    p.add_argument("--silent-after-chunks", type=int, default=None)
    p.add_argument("--silent-at-start", action="store_true", help="send nothing after the image-data request")
    p.add_argument("--no-page-end", action="store_true", help="never end the first page")
    p.add_argument("--close-after-chunks", type=int, default=None,
                   help="close the connection in the middle of the chunk after this many")
    p.add_argument("--bad-length", type=int, default=None,
                   help="send the first data message as a bare header with this DataLength")
    p.add_argument("--bad-code", type=int, default=None, help="send one data message with this code")
    p.add_argument("--short-length", type=int, default=None,
                   help="before the pages, one data message whose DataLength (below 20) is all that follows its "
                   "header")
    p.add_argument("--empty-message-after", type=int, default=None,
                   help="after this many chunks of a page, a whole data message with DataLength 0")
    p.add_argument("--empty-message-page", type=int, default=0, help="the page of --empty-message-after")
    p.add_argument("--zero-chunk-at", type=int, default=None,
                   help="before this line of the first raw page, a chunk of no lines with 108 payload bytes")
    p.add_argument("--settings-reply-at", type=int, default=None,
                   help="before this line of the first raw page, a settings reply (status 0, 128 zero bytes)")
    p.add_argument("--paper-extra", type=int, default=0, help="bytes after the paper value in its reply")
    p.add_argument("--connections", type=int, default=0, help="serve this many connections, 0 = forever")
    p.add_argument("--args-file", default=None,
                   help="file of further arguments (one a line), read again at each connection")
    p.add_argument("--log", default=None)
    p.add_argument("--ready", default=None, help="file created once the port listens")
    args = p.parse_args()
    base = sys.argv[1:]

    log = open(args.log, "a") if args.log else None
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, args.port))
    srv.listen(4)
    dev = Device(args, log)
    # Ready once the pages are read.
    if args.ready:
        open(args.ready, "w").close()
    served = 0
    while args.connections == 0 or served < args.connections:
        conn, _ = srv.accept()
        if args.args_file:
            # A test may set the device up anew for each connection.
            try:
                with open(args.args_file) as f:
                    extra = [line.rstrip("\n") for line in f if line.rstrip("\n")]
            except OSError:
                extra = None
            if extra is not None:
                dev = Device(p.parse_args(base + extra), log)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            dev.serve(conn)
        except (ConnectionError, BrokenPipeError):
            pass
        finally:
            conn.close()
        served += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
