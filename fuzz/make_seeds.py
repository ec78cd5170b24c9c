#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that are built from protocol
byte layouts (fuzz/corpus/<target>/seed-*). The other seeds are copies of
the tests' fixtures. Run from the repository root."""
import os
import struct

C = 'fuzz/corpus/'


def put(target, name, data):
    os.makedirs(C + target, exist_ok=True)
    with open(C + target + '/seed-' + name, 'wb') as f:
        f.write(data)


def fdp_tail(*values):
    """Bytes that FuzzedDataProvider's ConsumeIntegral calls read from the
    end of the input: values given in consumption order as (value, bytes)."""
    out = b''
    for v, n in values:
        out = bytes((v >> (8 * i)) & 0xFF for i in range(n)) + out
    return out


# Standard scan message protocol.
COOKIE = 0x41535001


def hdr(msg, status=0, length=0, p1=0, cookie=COOKIE):
    return struct.pack('>8I', cookie, msg, p1, 0, status, length, 0, 0)


def settings():
    w = [0x11111111, 0x22222222, 0x33333333, 300, 0x44, 0x55, 0x66, 0x77, 0x88888888, 0x99999999, 8,
         0xAAAAAAAA, 0xBBBBBBBB, 0, 0x100, 0xCC, 0, 0, 0, 0, 0, 0, 1169, 853, 0]
    return struct.pack('>25I', *w)


def data_msg(dtype, first, count, width, payload):
    dh = struct.pack('>6I', dtype, first, count, 1 if dtype not in (0, 1, 10, 11, 12, 14) else 3, 0, width)
    return hdr(5, length=24 + len(payload)) + dh + payload


def scan_protocol_seeds():
    ops = bytes([1, 4, 2, 5, 0, 0, 0, 0, 0, 0, 6])
    dev = (hdr(0) + hdr(8) + hdr(6) + settings() + hdr(2) + hdr(9, length=100) + settings() + hdr(11) +
           data_msg(15, 0, 0, 0, b'\xff\xd8' + bytes(14)) + hdr(14) + hdr(12) + hdr(1))
    put('scan_protocol', 'job', ops + dev + fdp_tail((len(ops) - 1, 1), (1 << 20, 4), (0, 4)))
    ops = bytes([1, 1, 3, 7, 0, 8])
    dev = hdr(0, status=2) + hdr(0) + hdr(15, p1=1) + hdr(15) + hdr(4, status=5)
    put('scan_protocol', 'busy-adf-abort', ops + dev + fdp_tail((len(ops) - 1, 1), (0, 4), (7, 4)))
    ops = bytes([0, 0, 0])
    dev = hdr(77, length=300) + bytes(300) + hdr(5, length=10) + hdr(9, length=140) + settings() + bytes(40)
    put('scan_protocol', 'odd-lengths', ops + dev + fdp_tail((len(ops) - 1, 1), (0, 4), (0, 4)))


# A3 scan message protocol: 12-byte little-endian headers.
def a3hdr(status=0, length=0, direction=0x0100, cookie=COOKIE):
    return struct.pack('<IHHI', cookie, direction, status, length)


def a3_reply_seeds():
    # (op, length) pairs; op % 7 picks the call, op >> 3 the request.
    plan = [(0 | (0 << 3), 0), (1 | (8 << 3), 16), (2 | (4 << 3), 12), (4, 0), (3, 0), (5, 0), (6 | (3 << 3), 140)]
    dev = (a3hdr() + a3hdr(length=16) + b'FW 1.02.3\0\0\0\0\0\0\0' + a3hdr() + a3hdr(status=16) +
           struct.pack('<IHHI', COOKIE, 0x0100, 0, 20 + 8) + bytes(8) + bytes(8) + bytes(140) + a3hdr())
    vals = [(len(plan) - 1, 1)]
    for op, n in plan:
        vals += [(op, 1), (n, 2)]
    put('a3_reply', 'mixed', dev + fdp_tail(*vals, (0, 4)))
    put('a3_reply', 'long-reply', a3hdr(length=5000) + bytes(5000) + a3hdr() +
        fdp_tail((1, 1), (1, 1), (64, 2), (2, 1), (4000, 2), (0, 4)))


if __name__ == '__main__':
    scan_protocol_seeds()
    a3_reply_seeds()
