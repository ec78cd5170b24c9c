#!/usr/bin/python3
"""Scripted discovery and scan-port peers for the network tests.

Runs in the device namespace. Takes one JSON argument:
  {"slp":  [{"from": ADDR or [ADDR...], "attrs": TEXT, "repeat_ms": N}],
   "mdns": [{"from": ..., "name": TEXT}],
   "raw":  [{"port": 427|5353|161, "from": ..., "hex": PAYLOAD}],
   "tcp":  [{"addr": ADDR, "port": N, "mode": MODE, "hex": DATA, "after": N}]}
UDP peers listen on the wildcard address of their port (IPv4, and IPv6 for
427 and 161) and answer every request once from each of their "from"
addresses (a socket bound to that address), or again every repeat_ms when
set (gap_ms: pause between the replies to one request). SLP replies are AttrRply messages echoing the request's XID; mDNS
replies carry a TXT record holding 1284STRID 1 "NAME". TCP modes:
  close_after: read "after" bytes, send "hex", close;
  accept_close: close at once;  silent: accept and never answer;
  trickle: send one byte every `after` ms for ever;
  send_close: send "hex" at once, then close;  sink: read and discard;
  pattern: send "after" bytes, byte i being (i * 7) % 251, then close.
Prints "ready" once every socket is bound.
"""
import json
import socket
import struct
import sys
import threading
import time


def addr_list(v):
    return v if isinstance(v, list) else [v]


def family_of(addr):
    return socket.AF_INET6 if ':' in addr else socket.AF_INET


def sender(addr):
    fam = family_of(addr)
    info = socket.getaddrinfo(addr, 0, fam, socket.SOCK_DGRAM)[0]
    s = socket.socket(fam, socket.SOCK_DGRAM)
    s.bind(info[4])
    return s


def slp_reply(req, attrs):
    xid = req[10:12] if len(req) >= 12 else b'\0\0'
    body = b'\x00\x02en' + b'\x00\x00' + struct.pack('>H', len(attrs)) + attrs + b'\x00'
    total = 12 + len(body)
    return b'\x02\x07' + total.to_bytes(3, 'big') + b'\x00\x00\x00\x00\x00' + xid + body


def mdns_reply(name):
    txt = b'1284STRID 1 "' + name + b'"'
    rr_name = b'\x0d_network-scan\x04_tcp\x05local\x00'
    rdata = bytes([len(txt)]) + txt
    return (b'\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00' + rr_name +
            b'\x00\x10\x00\x01\x00\x00\x00\x78' + struct.pack('>H', len(rdata)) + rdata)


class UdpPeer:
    def __init__(self, port):
        self.port = port
        self.replies = []   # (sender socket, payload builder, repeat_ms)
        self.listeners = []
        self.gap_ms = 0

    def open(self):
        fams = {family_of(a) for s, _, _, a in self.replies}
        if socket.AF_INET in fams or not fams:
            l4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            l4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            l4.bind(('0.0.0.0', self.port))
            self.listeners.append(l4)
        if socket.AF_INET6 in fams:
            l6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            l6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            l6.bind(('::', self.port))
            self.listeners.append(l6)

    def serve(self, listener):
        v6 = listener.family == socket.AF_INET6
        while True:
            req, peer = listener.recvfrom(65535)
            gap = self.gap_ms
            for s, build, repeat, addr in self.replies:
                if (family_of(addr) == socket.AF_INET6) != v6:
                    continue
                payload = build(req)
                if repeat:
                    threading.Thread(target=flood, args=(s, payload, peer, repeat), daemon=True).start()
                else:
                    s.sendto(payload, peer)
                    if gap:
                        time.sleep(gap / 1000.0)


def flood(s, payload, peer, repeat_ms):
    while True:
        try:
            s.sendto(payload, peer)
        except OSError:
            pass
        time.sleep(repeat_ms / 1000.0)


def tcp_serve(listener, cfg):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=tcp_conn, args=(conn, cfg), daemon=True).start()


def tcp_conn(conn, cfg):
    mode = cfg.get('mode', 'sink')
    data = bytes.fromhex(cfg.get('hex', ''))
    try:
        if mode == 'accept_close':
            conn.close()
            return
        if mode == 'send_close':
            conn.sendall(data)
            conn.close()
            return
        if mode == 'pattern':
            n = cfg.get('after', 0)
            conn.sendall(bytes((i * 7) % 251 for i in range(n)))
            conn.close()
            return
        if mode == 'close_after':
            need = cfg.get('after', 0)
            got = 0
            while got < need:
                chunk = conn.recv(need - got)
                if not chunk:
                    break
                got += len(chunk)
            conn.sendall(data)
            conn.close()
            return
        if mode == 'silent':
            time.sleep(3600)
            return
        if mode == 'trickle':
            # One byte of data every `after` milliseconds, for ever.
            while True:
                conn.sendall(data[:1] or b'\x00')
                time.sleep(cfg.get('after', 300) / 1000.0)
        while conn.recv(65536):
            pass
        conn.close()
    except OSError:
        pass


def main():
    cfg = json.loads(sys.argv[1])
    peers = {}

    def peer(port):
        if port not in peers:
            peers[port] = UdpPeer(port)
        return peers[port]

    for e in cfg.get('slp', []):
        attrs = e['attrs'].encode()
        peer(427).gap_ms = max(peer(427).gap_ms, e.get('gap_ms', 0))
        for a in addr_list(e['from']):
            peer(427).replies.append((sender(a), lambda req, t=attrs: slp_reply(req, t), e.get('repeat_ms', 0), a))
    for e in cfg.get('mdns', []):
        name = e['name'].encode()
        for a in addr_list(e['from']):
            peer(5353).replies.append((sender(a), lambda req, n=name: mdns_reply(n), e.get('repeat_ms', 0), a))
    for e in cfg.get('raw', []):
        data = bytes.fromhex(e['hex'])
        for a in addr_list(e['from']):
            peer(e['port']).replies.append((sender(a), lambda req, d=data: d, e.get('repeat_ms', 0), a))
    threads = []
    for p in peers.values():
        p.open()
        for l in p.listeners:
            threads.append(threading.Thread(target=p.serve, args=(l,), daemon=True))
    for e in cfg.get('tcp', []):
        fam = family_of(e['addr'])
        info = socket.getaddrinfo(e['addr'], e['port'], fam, socket.SOCK_STREAM)[0]
        l = socket.socket(fam, socket.SOCK_STREAM)
        l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        l.bind(info[4])
        l.listen(16)
        threads.append(threading.Thread(target=tcp_serve, args=(l, e), daemon=True))
    for t in threads:
        t.start()
    print('ready', flush=True)
    while True:
        time.sleep(3600)


if __name__ == '__main__':
    main()
