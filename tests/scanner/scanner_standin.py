#!/usr/bin/env python3
"""A scanner stand-in speaking the standard scan message protocol over TCP.

It plays the device side of a scan job: lock, unlock, job settings, ADF
paper status, and after the start request the job's messages (start of job
with its settings, sheets, pages, image data carrying pieces of JPEG files
or raw lines, end of page/sheet/job), or an abort with a chosen status.

Every request it receives is appended to a JSON-lines log (--log) so that
tests can check the bytes the host sent.

It is meant to run inside a private network namespace created by the test.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import time

COOKIE = 0x41535001

E_LOCK, E_UNLOCK, E_START_SCAN, E_CANCEL, E_ABORT, E_IMAGE_DATA = 0, 1, 2, 3, 4, 5
E_GET_SETTINGS, E_SET_SETTINGS, E_RESET_SETTINGS = 6, 7, 8
E_START_JOB, E_START_SHEET, E_START_PAGE, E_END_JOB, E_END_SHEET, E_END_PAGE = 9, 10, 11, 12, 13, 14
E_ADF_STATUS, E_NEW_PAGE = 15, 24
E_START_MANUAL_DUPLEX_WAIT, E_END_MANUAL_DUPLEX_WAIT = 27, 28

HEADER = struct.Struct(">8I")
SETTINGS = struct.Struct(">25I")
DATA_HEADER = struct.Struct(">6I")


def header(message, param1=0, param2=0, status=0, length=0, cookie=COOKIE):
    return HEADER.pack(cookie, message, param1, param2, status, length, 0, 0)


def default_settings():
    """The device's own 100-byte settings block (host order words)."""
    w = [0] * 25
    w[0], w[1], w[2] = 0x11111111, 0x22222222, 0x33333333  # device's own words
    w[3] = 300                                              # Resolution
    w[4:8] = [0x44, 0x55, 0x66, 0x77]                       # XyScale
    w[8], w[9] = 0x88888888, 0x99999999
    w[10] = 8                                               # BitDepth
    w[11], w[12] = 0xAAAAAAAA, 0xBBBBBBBB
    w[13] = 0                                               # RemoteScan
    w[14] = 0x100                                           # SourceFlags
    w[15] = 0xCC                                            # DataType
    w[16:20] = [0, 0, 0, 0]                                 # ScanWindow
    w[20:24] = [0, 0, 1169, 853]                            # ScannableArea top, left, bottom, right
    w[24] = 0                                               # ScanType
    return w


# Page files read so far, by path and the file's size and modification
# time: a device is played per connection, and reading a large page again
# for every connection would put the stand-in's own file reading into the
# time a host measures for a scan.
_page_cache = {}


def read_page_file(path):
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    data = _page_cache.get(key)
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
        # A file that changed replaces what was read of it before.
        for old in [k for k in _page_cache if k[0] == path]:
            del _page_cache[old]
        _page_cache[key] = data
    return data


def parse_page(spec):
    # file[:width:lines:datatype]
    parts = spec.split(":")
    data = read_page_file(parts[0])
    width = int(parts[1]) if len(parts) > 1 else 0
    lines = int(parts[2]) if len(parts) > 2 else 0
    dtype = int(parts[3]) if len(parts) > 3 else 15
    return (data, width, lines, dtype)


class Job:
    def __init__(self, args):
        self.args = args
        self.pages = [parse_page(spec) for spec in args.page]
        # Automatic duplex: back side i belongs to page i.
        self.backs = [parse_page(spec) for spec in args.back]


class Device:
    def __init__(self, args, log, connection=0):
        self.args = args
        self.log = log
        self.connection = connection
        self.lock_busy_left = args.lock_busy
        self.settings = default_settings()
        if args.scannable:
            self.settings[20:24] = [int(v) for v in args.scannable.split(",")]
        self.job = Job(args)

    def record(self, **kw):
        kw["connection"] = self.connection
        if self.log:
            self.log.write(json.dumps(kw) + "\n")
            self.log.flush()

    def recv_exact(self, conn, n):
        buf = b""
        while len(buf) < n:
            chunk = conn.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return buf

    def serve(self, conn):
        while True:
            raw = self.recv_exact(conn, 32)
            if raw is None:
                return
            words = HEADER.unpack(raw)
            cookie, msg, p1, p2, status, length = words[:6]
            payload = b""
            if length:
                payload = self.recv_exact(conn, length) or b""
            self.record(message=msg, cookie=cookie, length=length, header=raw.hex(), payload=payload.hex())
            if cookie != COOKIE:
                continue
            if msg == E_LOCK:
                st = 0
                if self.lock_busy_left > 0:
                    self.lock_busy_left -= 1
                    st = 2
                cookie_out = COOKIE + 1 if self.args.bad_cookie else COOKIE
                conn.sendall(header(E_LOCK, status=st, cookie=cookie_out))
            elif msg in (E_UNLOCK, E_RESET_SETTINGS):
                conn.sendall(header(msg))
            elif msg == E_GET_SETTINGS:
                conn.sendall(header(msg) + SETTINGS.pack(*self.settings))
            elif msg == E_SET_SETTINGS:
                conn.sendall(header(msg, status=self.args.settings_status))
            elif msg == E_ADF_STATUS:
                conn.sendall(header(msg, param1=self.args.adf_paper))
            elif msg == E_START_SCAN:
                conn.sendall(header(msg, status=self.args.start_status))
                if self.args.start_status == 0:
                    if not self.run_job(conn):
                        return
            elif msg == E_CANCEL:
                pass  # outside a job: nothing to cancel
            else:
                conn.sendall(header(msg, status=3))

    def cancelled(self, conn, timeout=0):
        """Non-blocking look for an e_CancelScanJob from the host."""
        r, _, _ = select.select([conn], [], [], timeout)
        if not r:
            return False
        raw = self.recv_exact(conn, 32)
        if raw is None:
            return True
        words = HEADER.unpack(raw)
        self.record(message=words[1], cookie=words[0], length=words[5], header=raw.hex(), payload="")
        return words[1] == E_CANCEL

    def chunks(self, page, param1=0):
        """The e_ScanImageData messages of one page (header + data header, payload)."""
        a = self.args
        data, width, lines, dtype = page
        view = memoryview(data)
        chunk = a.chunk
        line_bytes = 0
        if dtype != 15 and lines:
            line_bytes = len(data) // lines
            chunk = max(line_bytes, (chunk // line_bytes) * line_bytes)
        offset = 0
        while offset < len(data):
            piece = view[offset:offset + chunk]
            count = len(piece) // line_bytes if line_bytes else lines
            first = offset // line_bytes if line_bytes else 0
            bpp = 1 if dtype not in (0, 1, 10, 11, 12, 14) else 3
            if a.bytes_per_pixel is not None:
                bpp = a.bytes_per_pixel
            dwidth = width if a.bad_width is None else a.bad_width
            dh = DATA_HEADER.pack(dtype, first, count, bpp, 0, dwidth)
            yield header(E_IMAGE_DATA, param1=param1, length=24 + len(piece)) + dh, piece
            offset += len(piece)

    def send_chunk(self, conn, msg, piece):
        conn.sendall(msg)
        conn.sendall(piece)

    def manual_duplex_wait(self, conn):
        """Asks the user to turn the stack; False when the host cancelled."""
        a = self.args
        conn.sendall(header(E_START_MANUAL_DUPLEX_WAIT))
        deadline = time.time() + a.duplex_wait
        while time.time() < deadline:
            if self.cancelled(conn, timeout=0.05):
                conn.sendall(header(E_ABORT, status=0))
                return False
        conn.sendall(header(E_END_MANUAL_DUPLEX_WAIT))
        return True

    def run_job(self, conn):
        a = self.args
        conn.sendall(header(E_START_JOB, length=100) + SETTINGS.pack(*self.settings))
        if a.start_delay:
            # A slow first page: the device sends nothing for a while, but
            # hears a cancel and ends the job with an abort.
            deadline = time.time() + a.start_delay
            while time.time() < deadline:
                if self.cancelled(conn, timeout=0.05) and not a.ignore_cancel:
                    conn.sendall(header(E_ABORT, status=0))
                    return True
        if a.unknown_message is not None:
            junk = bytes(range(256)) * 4
            conn.sendall(header(a.unknown_message, length=len(junk)) + junk)
        if a.back_without_front:
            # A back-side chunk before any page has started.
            for msg, piece in self.chunks(self.job.backs[0] if self.job.backs else self.job.pages[0], param1=1):
                self.send_chunk(conn, msg, piece)
                break
        chunks_sent = 0
        pages = self.job.pages * a.repeat
        for n, page in enumerate(pages):
            if a.abort_after_pages is not None and n >= a.abort_after_pages:
                conn.sendall(header(E_ABORT, status=a.abort_status))
                return True
            if a.manual_duplex_after is not None and n == a.manual_duplex_after:
                if not self.manual_duplex_wait(conn):
                    return True
            if n % 2 == 0 or not a.duplex_sheets:
                conn.sendall(header(E_START_SHEET))
            conn.sendall(header(E_START_PAGE))
            front = list(self.chunks(page))
            back = list(self.chunks(self.job.backs[n % len(self.job.backs)], param1=1)) if self.job.backs else []
            # The device scans both sides at once: front and back chunks
            # arrive interleaved.
            order = []
            for i in range(max(len(front), len(back))):
                if i < len(front):
                    order.append(("front", front[i]))
                if i < len(back):
                    order.append(("back", back[i]))
            for side, (msg, piece) in order:
                if self.cancelled(conn) and not a.ignore_cancel:
                    conn.sendall(header(E_ABORT, status=0))
                    return True
                if a.bad_length is not None:
                    # A broken device: a length word the host must refuse.
                    # Nothing follows it, so the host's next request is
                    # answered normally.
                    conn.sendall(header(E_IMAGE_DATA, length=a.bad_length))
                    return True
                if a.close_after_chunks is not None and chunks_sent >= a.close_after_chunks and \
                        (not a.close_in_back or side == "back"):
                    # The device goes away in the middle of a page.
                    conn.sendall(msg + bytes(piece[:len(piece) // 2]))
                    return False
                self.send_chunk(conn, msg, piece)
                chunks_sent += 1
                if a.chunk_delay:
                    time.sleep(a.chunk_delay)
                if a.hold_after_chunks is not None and chunks_sent == a.hold_after_chunks:
                    # The device stalls until the test lets it go on.
                    while not os.path.exists(a.release):
                        time.sleep(0.01)
                if a.silent_after_chunks is not None:
                    a.silent_after_chunks -= 1
                    if a.silent_after_chunks <= 0:
                        select.select([conn], [], [], 3600)
                        return False
            if a.end_job_inside_page and n == len(pages) - 1:
                # A broken device: the last page is never ended.
                conn.sendall(header(E_END_SHEET))
                break
            conn.sendall(header(E_END_PAGE))
            if n % 2 == 1 or not a.duplex_sheets or n == len(pages) - 1:
                conn.sendall(header(E_END_SHEET))
        if a.manual_duplex_after is not None and a.manual_duplex_after >= len(pages):
            if not self.manual_duplex_wait(conn):
                return True
        if a.abort_after_pages is not None and a.abort_after_pages >= len(pages):
            conn.sendall(header(E_ABORT, status=a.abort_status))
        else:
            conn.sendall(header(E_END_JOB))
        return True


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="0.0.0.0")
    p.add_argument("--port", type=int, default=9200)
    p.add_argument("--page", action="append", default=[],
                   help="file[:width:lines:datatype] served as one page (datatype 15 = JPEG)")
    p.add_argument("--repeat", type=int, default=1, help="serve the list of pages this many times")
    p.add_argument("--chunk", type=int, default=65536, help="payload bytes per image-data message")
    p.add_argument("--lock-busy", type=int, default=0, help="answer this many lock requests busy")
    p.add_argument("--bad-cookie", action="store_true", help="answer lock requests with a wrong cookie")
    p.add_argument("--settings-status", type=int, default=0)
    p.add_argument("--start-status", type=int, default=0)
    p.add_argument("--adf-paper", type=int, default=1)
    p.add_argument("--abort-after-pages", type=int, default=None)
    p.add_argument("--abort-status", type=int, default=1)
    p.add_argument("--duplex-sheets", action="store_true", help="two pages per sheet")
    p.add_argument("--silent-after-chunks", type=int, default=None)
    p.add_argument("--scannable", default=None, help="device scannable area top,left,bottom,right (1/100 inch)")
    p.add_argument("--chunk-delay", type=float, default=0.0, help="seconds between image-data messages")
    p.add_argument("--start-delay", type=float, default=0.0,
                   help="seconds of silence after the start of the job (a cancel is still heard)")
    p.add_argument("--hold-after-chunks", type=int, default=None,
                   help="after this many image-data messages send nothing until the --release file exists")
    p.add_argument("--release", default=None, help="file whose creation ends a --hold-after-chunks stall")
    p.add_argument("--close-after-chunks", type=int, default=None,
                   help="close the connection in the middle of the chunk after this many")
    p.add_argument("--bad-length", type=int, default=None,
                   help="send the first image-data message as a bare header with this DataLength")
    p.add_argument("--unknown-message", type=int, default=None,
                   help="send a message of this number with a 1024-byte payload after the start of job")
    p.add_argument("--back", action="append", default=[],
                   help="file[:width:lines:datatype] served as the back side of the page of the same index "
                        "(automatic duplex: chunks with Param1 1 between the page's start and end)")
    p.add_argument("--manual-duplex-after", type=int, default=None,
                   help="after this many pages ask for the stack to be turned (messages 27 and 28)")
    p.add_argument("--duplex-wait", type=float, default=0.5,
                   help="seconds between the two manual-duplex messages (the host may cancel meanwhile)")
    p.add_argument("--close-in-back", action="store_true",
                   help="with --close-after-chunks: close in a back-side chunk")
    p.add_argument("--back-without-front", action="store_true",
                   help="send a back-side chunk before the first page starts")
    p.add_argument("--bytes-per-pixel", type=int, default=None,
                   help="BytesPerPixelPerColor of every data header")
    p.add_argument("--bad-width", type=int, default=None,
                   help="PixelsPerRowPadded of every data header")
    p.add_argument("--ignore-cancel", action="store_true",
                   help="go on sending the job's pages after the host's cancel")
    p.add_argument("--connections", type=int, default=0, help="serve this many connections, 0 = forever")
    p.add_argument("--end-job-inside-page", action="store_true",
                   help="end the job without ending its last page")
    p.add_argument("--jobs", default=None,
                   help="file of JSON lists of arguments, one line per connection: connection i plays the "
                        "device of line i (the last line serves every later connection)")
    p.add_argument("--log", default=None)
    p.add_argument("--ready", default=None, help="file created once the port listens")
    args = p.parse_args()

    log = open(args.log, "a") if args.log else None
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, args.port))
    srv.listen(4)
    jobs = []
    if args.jobs:
        with open(args.jobs) as f:
            jobs = [p.parse_args(json.loads(line)) for line in f if line.strip()]
    dev = Device(args, log)
    # Ready once the pages are read: a host that starts scanning at once
    # must not wait for the stand-in's file reading.
    for a in jobs:
        try:
            Job(a)
        except OSError:
            pass  # read when its connection comes
    if args.ready:
        open(args.ready, "w").close()
    served = 0
    while args.connections == 0 or served < args.connections:
        conn, _ = srv.accept()
        if jobs:
            dev = Device(jobs[min(served, len(jobs) - 1)], log, served)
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
