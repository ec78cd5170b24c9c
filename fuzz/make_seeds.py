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


def data_msg(dtype, first, count, width, payload, p1=0):
    dh = struct.pack('>6I', dtype, first, count, 1 if dtype not in (0, 1, 10, 11, 12, 14) else 3, 0, width)
    return hdr(5, length=24 + len(payload), p1=p1) + dh + payload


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


def jpeg(width, height, colour):
    """A small JPEG made with cjpeg (libjpeg-turbo-progs)."""
    import subprocess
    if colour:
        pnm = b'P6 %d %d 255\n' % (width, height) + bytes(
            v for y in range(height) for x in range(width) for v in ((x * 4) & 255, (y * 5) & 255, 128))
    else:
        pnm = b'P5 %d %d 255\n' % (width, height) + bytes(
            (x * 3 + y * 2) & 255 for y in range(height) for x in range(width))
    args = ['cjpeg', '-quality', '60'] + ([] if colour else ['-grayscale'])
    return subprocess.run(args, input=pnm, stdout=subprocess.PIPE, check=True).stdout


def scan_job_seeds():
    def setup():
        return hdr(0) + hdr(8) + hdr(6) + settings() + hdr(7) + hdr(2)

    def page(jpg, pieces=1):
        out = hdr(10) + hdr(11)
        step = (len(jpg) + pieces - 1) // pieces
        for i in range(0, len(jpg), step):
            out += data_msg(15, 0, 0, 0, jpg[i:i + step])
        return out + hdr(14) + hdr(13)

    start_job = hdr(9, length=100) + settings()
    end = hdr(12) + hdr(1)
    colour = jpeg(64, 48, True)
    grey = jpeg(40, 30, False)
    # byte 0: platform bit 0, source (>> 1) % 5; byte 1: colour mode & 3,
    # resolution index (>> 2) & 3; bytes 2, 3: width, height - 8; byte 4: read size.
    put('scan_job', 'adf-colour-2pages', bytes([1 << 1, 0, 56, 40, 0]) + setup() + start_job +
        page(colour, 3) + page(colour) + end)
    put('scan_job', 'flatbed-grey', bytes([0, 1, 32, 22, 1]) + setup() + start_job + page(grey, 2) + end)
    put('scan_job', 'duplex-abort', bytes([2 << 1, 0, 56, 40, 2]) + setup() + start_job + page(colour) +
        hdr(4, status=3))
    put('scan_job', 'raw-and-unknown', bytes([1 << 1, 1, 20, 10, 3]) + setup() + start_job +
        hdr(77, length=40) + bytes(40) + hdr(10) + hdr(11) + data_msg(4, 0, 2, 28, bytes(56)) + hdr(14) + end)
    put('scan_job', 'bw-feeder', bytes([(4 << 1) | 1, 2, 40, 40, 0]) + setup() + start_job + page(grey) + end)

    # Platform type 10 (byte 1 bit 4), automatic source, grey at 300 dpi,
    # 40 x 30: raw pages fitted as they arrive; a page wider than asked, a
    # chunk whose width differs from its page's first, and a back-side
    # chunk in a simplex job.
    def raw_page(*chunks):
        out = hdr(10) + hdr(11)
        first = 0
        for width, lines, p1 in chunks:
            out += data_msg(2, first, lines, width, bytes((i * 7) & 255 for i in range(width * lines)), p1)
            first += lines
        return out + hdr(14) + hdr(13)

    m10 = bytes([(4 << 1) | 1, 0x1D, 32, 22, 1]) + setup() + start_job
    put('scan_job', 'm10-raw', m10 + raw_page((40, 15, 0), (40, 15, 0)) + raw_page((120, 30, 0)) + end)
    put('scan_job', 'm10-width-change', m10 + raw_page((40, 15, 0), (40, 15, 0)) + raw_page((40, 15, 0), (48, 15, 0)) +
        end)
    put('scan_job', 'm10-back-side-simplex', m10 + raw_page((40, 15, 0), (40, 15, 1)) + end)


def raster_header(width, height, res_index, page_pt, duplex=0, tumble=0, copies=1, colour_space=18,
                  media_type=b'', page_size_name=b''):
    """A 1796-byte cups_page_header2_t in host order, with the values the
    raster harness turns into the page it writes (resolution by index,
    8-bit pixels, line length from the width)."""
    h = bytearray(1796)
    h[128:128 + len(media_type)] = media_type
    struct.pack_into('<I', h, 272, duplex)
    struct.pack_into('<II', h, 276, res_index, res_index)
    struct.pack_into('<I', h, 340, copies)
    struct.pack_into('<II', h, 352, page_pt[0], page_pt[1])
    struct.pack_into('<I', h, 368, tumble)
    struct.pack_into('<II', h, 372, width, height)
    struct.pack_into('<III', h, 384, 8, 8, 4)  # bits per colour, per pixel, line length (recomputed)
    struct.pack_into('<I', h, 400, colour_space)
    h[1732:1732 + len(page_size_name)] = page_size_name
    return bytes(h)


def fdp_string(text):
    """What FuzzedDataProvider.ConsumeRandomLengthString reads as text."""
    return text.replace(b'\\', b'\\\\') + b'\\E'


def raster_page_seeds():
    # ppd index: 0 raster-z, 1 raster-zmd, 2 raster-m, 3 raster-c, 6 zarnel-z, 7 zarnel-c
    def job(ppd, copies, options, pages):
        front = fdp_string(options)
        for hdr_bytes, pixels in pages:
            front += hdr_bytes + pixels
        return front + fdp_tail((ppd, 1), (copies, 1), (len(pages) - 1, 1))

    def grey(width, height):
        return bytes(((x * 7 + y * 3) & 255) if (x // 8 + y // 8) % 2 else 255
                     for y in range(height) for x in range(width))

    page = raster_header(96, 64, 2, (23, 16))
    put('raster_page', 'z-one-page', job(0, 1, b'', [(page, grey(96, 64))]))
    dpage = raster_header(64, 64, 3, (8, 8), duplex=1)
    put('raster_page', 'zmd-manual-duplex', job(1, 1, b'Collate=True', [(dpage, grey(64, 64))] * 3))
    put('raster_page', 'm-two-pages', job(2, 2, b'noCollate DPI1200=true',
                                            [(raster_header(120, 40, 2, (29, 10)), grey(120, 40))] * 2))
    put('raster_page', 'c-rotated', job(3, 1, b'ImageRotation=180 MediaType=Plain',
                                        [(raster_header(80, 100, 1, (38, 48), duplex=1, tumble=1), grey(80, 100))]))
    put('raster_page', 'zarnel-z-short', job(6, 1, b'Density=5 TonerSave=True',
                                             [(raster_header(200, 50, 2, (48, 12)), grey(200, 20))]))
    # Header fields outside the CUPS enumerations (colour order 99, Duplex 65535).
    odd = bytearray(raster_header(64, 32, 2, (15, 8)))
    struct.pack_into('<I', odd, 396, 99)
    struct.pack_into('<I', odd, 272, 65535)
    put('raster_page', 'finding-enum-fields', job(0, 1, b'', [(bytes(odd), grey(64, 32))]))
    put('raster_page', 'zarnel-c-named', job(7, 3, b'PageSize=A4 Collate=True',
                                             [(raster_header(60, 80, 0, (190, 199), page_size_name=b'A4'),
                                               grey(60, 80))]))


def pjl_text_seeds():
    def job(ppd, jobid, user, title, options, host=b'host1'):
        return (fdp_string(jobid) + fdp_string(user) + fdp_string(title) + fdp_string(options) + host +
                fdp_tail((ppd, 1)))

    put('pjl_text', 'plain', job(0, b'17', b'anna', b'Quarterly report.pdf', b''))
    put('pjl_text', 'pin', job(0, b'18', b'bo', b'x', b'LockedPinPrint=True PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4'))
    put('pjl_text', 'delay', job(1, b'19', b'c', b'Title "quoted"', b'TimePrint=True PrintTimeH=3 PrintTimeM=45'))
    put('pjl_text', 'borderless', job(2, b'20', b'd', b'\xe6\x97\xa5\xe6\x9c\xac', b'BorderlessPrint=True PageSize=A4'))
    put('pjl_text', 'resolution', job(3, b'21', b'e', b'a\x1b%-12345X@PJL', b'ZRResolution=1200x1200dpi HoldPrint=True'))
    put('pjl_text', 'long-user', job(4, b'abc', b'u' * 90, b't' * 200, b'Collate=True media=A5'))


def ps_options_seeds():
    cases = [
        (0, b'Collate=True PageSize=A4 Duplex=DuplexNoTumble'),
        (1, b'noCollate media=Custom.210x297mm'),
        (2, b'PageSize=Custom.300x500 ZRResolution=1200x1200dpi'),
        (3, b'media=Custom.8.5x11in Booklet=True HoldPrint=True'),
        (4, b'PageSize=Custom.20x30cm multiple-document-handling=separate-documents-collated-copies'),
        (5, b'PageSize=A5 FeedEdge=LongEdge TimePrint=True PrintTimeH=1 PrintTimeM=2'),
        (6, b'PageSize=A3 BorderlessPrint=True LockedPinPrint=True PinNum1=9'),
        (7, b"job-name='a b' Duplex=DuplexTumble media=Custom.100000000x100000000mm"),
    ]
    for i, (ppd, text) in enumerate(cases):
        put('ps_options', str(i), text + fdp_tail((ppd, 1)))


def ps_job_scan_seeds():
    jcl = (b'\x1b%-12345X@PJL JOB NAME = "doc"\n@PJL SET USERNAME = "root"\n@PJL SET TIMEPRINT=OFF\n'
           b'@PJL SET QTY=\n@PJL SET BITSPERPIXEL=2\n@PJL SET RENDERMODE=GRAYSCALE\n@PJL ENTER LANGUAGE=POSTSCRIPT\n')

    def body(pages):
        out = (b'%!PS-Adobe-3.0\n%%Pages: ' + str(pages).encode() + b'\n%%EndComments\n%%BeginSetup\n'
               b'%RBIBeginNonPPDFeature: *NumCopies 3\n3 dict begin /NumCopies 3 def\n'
               b'%RBIEndNonPPDFeature\n%%EndSetup\n')
        for p in range(1, pages + 1):
            out += (b'%%Page: %d %d\n<</Type/Page/MediaBox [0 0 420 595]\n(p%d) show showpage\n' % (p, p, p))
        return out + b'%%Trailer\n%%EOF\n\x1b%-12345X@PJL EOJ\n\x1b%-12345X'

    pdf = (b'%PDF-1.4\n1 0 obj <</Type/Page/MediaBox [0 0 283.46 425.2]>> endobj\n'
           b'2 0 obj <</Type/Page/MediaBox [0 0 595 842] >> /Rotate 270\nendobj\n%%EOF\n')
    # family index, flags, pdf bool (1 byte, bit 0), copies, then option text and job.
    cases = [
        (0, 0x00, 0, 1, b'', jcl + body(2)),
        (1, 0x02 | 0x40, 0, 2, b'Collate=True PageSize=A4', jcl + body(3)),
        (2, 0x04 | 0x08, 0, 1, b'LockedPinPrint=True PinNum1=1', jcl + body(1)),
        (3, 0x20 | 0x02, 0, 3, b'Collate=True BorderlessPrint=True', jcl + body(2)),
        (4, 0x10, 1, 1, b'PageSize=Custom', pdf),
        (5, 0x80, 0, 1, b'Duplex=DuplexTumble', body(1)),
        (1, 0x01, 1, 0, b'PageSize=Custom.200x300', b'%!PS\n<</Type/Page/MediaBox [0 0 200 300]\n%%Page: 1 1\n'),
    ]
    for i, (fam, flags, is_pdf, copies, options, job) in enumerate(cases):
        put('ps_job_scan', str(i), fdp_string(options) + job +
            fdp_tail((fam, 1), (flags, 1), (is_pdf, 1), (copies, 1)))


def raster_options_seeds():
    cases = [
        (0, b'Collate=True Duplex=DuplexNoTumble PageSize=A4'),
        (1, b'ManualDuplex=True noCollate Density=3'),
        (2, b'DPI1200=true BlankPageSuppress=On ImageRotation=180'),
        (3, b'PageSize=Legal InputSlot=Manual outputorder=reverse'),
        (4, b"job-name='a b' NegativePrint=True FineMode=Off TonerMode=Save"),
        (5, b'LongEdgeFeed=True DocumentCategory=Photo PageSize=A3'),
        (6, b'DPI1200=FALSE BlankPageSuppress=Off Collate=False'),
        (7, b'media=Letter Duplex=DuplexTumble AutoDuplex=True'),
    ]
    for i, (ppd, text) in enumerate(cases):
        # Duplex, Tumble (1 byte each), PageSize width and height (2 bytes each), PPD (1 byte).
        put('raster_options', str(i), text + fdp_tail((ppd, 1), (i & 1, 1), (0, 1), (612 + 40 * i, 2), (1008, 2)))


def replay_cache_seeds():
    def job(which, copies, collate, reverse, blocks):
        front = b''.join(b for _, b in blocks)
        vals = [(which - 1, 1), (copies, 1), (collate, 1), (reverse, 1)]
        for step, b in blocks:
            vals += [(step, 1), (len(b), 2)]
        return front + fdp_tail(*vals)

    def pages(n, size=300):
        return [(1, bytes([65 + p]) * size) for p in range(n)]

    put('replay_cache', 'collate-3', job(1, 3, 1, 0, pages(3)))
    put('replay_cache', 'duplex-5', job(2, 1, 0, 0, pages(5, 700)))
    put('replay_cache', 'duplex-collate-4', job(2, 2, 1, 1, pages(4) + [(0, b'tail' * 100)]))
    put('replay_cache', 'both-skips', job(3, 4, 1, 0, [(0, b'head'), (1, b'p1' * 200), (2, b'p3' * 50), (1, b'p4')]))


if __name__ == '__main__':
    replay_cache_seeds()
    raster_options_seeds()
    ps_job_scan_seeds()
    ps_options_seeds()
    pjl_text_seeds()
    raster_page_seeds()
    scan_job_seeds()
    scan_protocol_seeds()
    a3_reply_seeds()
