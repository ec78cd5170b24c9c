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
def a3hdr(status=0, length=0, direction=0x80, cookie=COOKIE):
    return struct.pack('<IHHI', cookie, direction, status, length)


def a3_reply_seeds():
    # (op, length) pairs; op % 7 picks the call, op >> 3 the request.
    plan = [(0 | (0 << 3), 0), (1 | (8 << 3), 16), (2 | (4 << 3), 12), (4, 0), (3, 0), (5, 0), (6 | (3 << 3), 140)]
    dev = (a3hdr() + a3hdr(length=16) + b'FW 1.02.3\0\0\0\0\0\0\0' + a3hdr() + a3hdr(status=16) +
           struct.pack('<IHHI', COOKIE, 0x80, 0, 20 + 8) + bytes(8) + bytes(8) + bytes(140) + a3hdr())
    vals = [(len(plan) - 1, 1)]
    for op, n in plan:
        vals += [(op, 1), (n, 2)]
    put('a3_reply', 'mixed', dev + fdp_tail(*vals, (0, 4)))
    put('a3_reply', 'long-reply', a3hdr(length=5000) + bytes(5000) + a3hdr() +
        fdp_tail((1, 1), (1, 1), (64, 2), (2, 1), (4000, 2), (0, 4)))


class Fdp:
    """An input for a FuzzedDataProvider target, built in the order the
    target consumes it: bytes from the front, integers from the end."""

    def __init__(self):
        self.front = b''
        self.tail = []

    def value(self, v, lo, hi):
        """ConsumeIntegralInRange(lo, hi) giving v."""
        n = max(1, ((hi - lo).bit_length() + 7) // 8)
        self.tail.append((v - lo, n))
        return self

    def data(self, b):
        self.front += b
        return self

    def bytes(self):
        return self.front + fdp_tail(*self.tail)


# The A3 data codes.
A3_SUCCESS, A3_WAIT_START, A3_WAIT_END, A3_IMAGE_START, A3_IMAGE_END, A3_SCAN_END = 0, 14, 15, 16, 17, 18


def a3_job_seeds():
    # Requests of a type 17 job: lock, reset settings, settings, start, image
    # data (its answers), end, unlock; the automatic source adds settings and
    # the paper status (with the value) before the job.
    def job(source, colour, width, height, data_type, messages, paper=None):
        f = Fdp()
        f.value(4, 0, 5).value(source, 0, 4).value(colour, 0, 3).value(0, 0, 4)  # type 17, 100 dpi
        f.value(width, 8, 700).value(height, 8, 900).value(data_type, 0, 3)

        def ok(payload=b''):
            f.value(0, 0, 3).data(payload)

        if paper is not None:
            ok()  # lock
            ok()  # settings
            ok(struct.pack('<I', paper))  # paper status
        else:
            ok()  # lock
        ok()  # reset settings
        ok()  # settings
        ok()  # start
        f.value(len(messages), 1, 12)
        for code, dtype, side, bpp, first, lines, w, payload in messages:
            f.value(2, 0, 3).value(code, 0, 255).value(len(payload), 0, 32767)
            if not payload:
                f.value(20, 0, 20)
            f.value(dtype, 0, 255).value(side, 0, 255).value(bpp, 0, 4)
            f.value(first, 0, 1000).value(lines, 0, 1000).value(w, 0, 800).value(w, 0, 800)
            f.data(payload)
        ok()  # end
        ok()  # unlock
        return f.bytes()

    def mark(code, side=0, dtype=14):
        return (code, dtype, side, 0, 0, 0, 0, b'')

    def jpeg_page(jpg, pieces=1, side=0):
        out = [mark(A3_IMAGE_START, side)]
        step = (len(jpg) + pieces - 1) // pieces
        for i in range(0, len(jpg), step):
            out.append((A3_SUCCESS, 14, side, 1, 0, 0, 0, jpg[i:i + step]))
        return out + [mark(A3_IMAGE_END, side)]

    grey = jpeg(420, 450, False)
    small = jpeg(64, 48, True)
    # Feeder: two grey JPEG pages, the first in two chunks.
    put('a3_job', 'feeder-grey-2pages', job(1, 0, 420, 450, 0, jpeg_page(grey, 2) + jpeg_page(grey) +
                                            [mark(A3_SCAN_END)]))
    # Duplex: a front and a back side.
    put('a3_job', 'duplex', job(2, 0, 420, 450, 0, jpeg_page(grey) + jpeg_page(grey, side=2) + [mark(A3_SCAN_END)]))
    # Manual duplex: the wait for the turned stack between the two passes.
    put('a3_job', 'manual-duplex', job(3, 0, 420, 450, 0, jpeg_page(grey) + [mark(A3_WAIT_START), mark(A3_WAIT_END)] +
                                       jpeg_page(grey) + [mark(A3_SCAN_END)]))
    # Automatic source, empty feeder: a colour JPEG page from the flatbed.
    put('a3_job', 'auto-flatbed-colour', job(4, 1, 420, 450, 0, jpeg_page(small, side=3) + [mark(A3_SCAN_END)], paper=4))
    # Flatbed raw grey lines in three chunks.
    lines = bytes((x * 3 + y * 5) & 255 for y in range(48) for x in range(64))
    raw = [mark(A3_IMAGE_START, 3, 2)] + [(A3_SUCCESS, 2, 3, 1, y, 16, 64, lines[y * 64:(y + 16) * 64])
                                          for y in (0, 16, 32)] + [mark(A3_IMAGE_END, 3, 2), mark(A3_SCAN_END)]
    put('a3_job', 'flatbed-raw-grey', job(0, 0, 64, 48, 1, raw))
    # The device's JPEG page passed through.
    put('a3_job', 'feeder-jpeg-pass-through', job(1, 0, 420, 450, 3, jpeg_page(grey) + [mark(A3_SCAN_END)]))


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
    a3_job_seeds()
