#!/bin/sh
# Demo step: two feeder pages scanned from the A3 scanner stand-in through
# the lld_ interface and written as image files.
# Environment: ROOT (project root), BUILD (release build directory).
set -eu
LIB="$BUILD/scan/api/libscanlld.so"
SCAN="$BUILD/tools/lldscanpages"
OUT="$BUILD/demo-scan-a3"
rm -rf "$OUT"
mkdir -p "$OUT"

echo "=== Scan of two feeder pages from the A3 scanner stand-in (private network namespace and /tmp)"
# The stand-in speaks the A3 protocol on 127.0.0.1:9200 inside a namespace
# of its own; its pages are JPEG files made by cjpeg from two pictures.
"$ROOT/tests/isolate" sh -eu -c '
  root=$1; lib=$2; scan=$3; out=$4
  work=$(mktemp -d /tmp/demo-scan-a3.XXXXXX)
  python3 - "$work" <<"PY"
import sys
work = sys.argv[1]
w, h = 1300, 1700
def page(name, fn):
    with open(f"{work}/{name}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for y in range(h):
            f.write(bytes(v for x in range(w) for v in fn(x, y)))
def one(x, y):
    if (x - w // 2) ** 2 + (y - h // 3) ** 2 < 300 ** 2:
        return (40, 120, 220)
    return (250, 250 - y * 120 // h, 200)
def two(x, y):
    band = (y // 100) % 3
    return ((200, 40, 40), (40, 160, 60), (30, 30, 30))[band] if x % 260 < 200 else (245, 245, 240)
page("page1", one)
page("page2", two)
PY
  cjpeg -quality 90 -outfile "$work/page1.jpg" "$work/page1.ppm"
  cjpeg -quality 90 -outfile "$work/page2.jpg" "$work/page2.ppm"
  python3 "$root/tests/scanner/a3_standin.py" --host 127.0.0.1 --port 9200 \
    --page "$work/page1.jpg" --page "$work/page2.jpg" --ready "$work/ready" &
  standin=$!
  i=0
  while [ ! -e "$work/ready" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  status=0
  "$scan" "$lib" 127.0.0.1 "$out" color 300 1300 1700 14 || status=$?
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
