#!/bin/sh
# Demo step: two pages scanned from the scanner stand-in through the lld_
# interface and written as image files.
# Environment: ROOT (project root), BUILD (release build directory).
set -eu
LIB="$BUILD/scan/api/libscanlld.so"
SCAN="$BUILD/tools/lldscanpages"
OUT="$BUILD/demo-scan"
rm -rf "$OUT"
mkdir -p "$OUT"

echo "=== Scan of two ADF pages from the scanner stand-in (private network namespace and /tmp)"
# The stand-in listens on 127.0.0.1:9200 inside a namespace of its own; the
# pages it serves are JPEG files made by cjpeg from two generated pictures.
"$ROOT/tests/isolate" sh -eu -c '
  root=$1; lib=$2; scan=$3; out=$4
  work=$(mktemp -d /tmp/demo-scan.XXXXXX)
  python3 - "$work" <<"PY"
import math, sys
work = sys.argv[1]
w, h = 850, 1100
def page(name, fn):
    with open(f"{work}/{name}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(v for y in range(h) for x in range(w) for v in fn(x, y)))
def one(x, y):
    d = math.hypot(x - w / 2, y - h / 3)
    if d < 200:
        return (230, 60, 40) if d > 150 else (250, 220, 60)
    return (x * 255 // w, y * 255 // h, 160)
def two(x, y):
    if (x // 50 + y // 50) % 2:
        return (30, 30, 30) if y > h / 2 else (40, 90, 200)
    return (245, 245, 235)
page("page1", one)
page("page2", two)
PY
  cjpeg -quality 90 -outfile "$work/page1.jpg" "$work/page1.ppm"
  cjpeg -quality 90 -outfile "$work/page2.jpg" "$work/page2.ppm"
  python3 "$root/tests/scanner/scanner_standin.py" --host 127.0.0.1 --port 9200 \
    --page "$work/page1.jpg" --page "$work/page2.jpg" --ready "$work/ready" &
  standin=$!
  i=0
  while [ ! -e "$work/ready" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  status=0
  "$scan" "$lib" 127.0.0.1 "$out" color 100 850 1100 || status=$?
  kill "$standin" 2>/dev/null || true
  wait "$standin" 2>/dev/null || true
  rm -rf "$work"
  exit $status
' demo "$ROOT" "$LIB" "$SCAN" "$OUT"

if command -v pnmtopng >/dev/null 2>&1; then
  for f in "$OUT"/page-*.pnm; do
    pnmtopng "$f" > "${f%.pnm}.png"
  done
fi
echo "The scanned pages are in $OUT:"
ls -l "$OUT"
