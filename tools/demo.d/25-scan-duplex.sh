#!/bin/sh
# Demo step: one sheet scanned on both sides (automatic duplex) from an
# M-family scanner stand-in through the lld_ interface; front and back are
# written as image files.
# Environment: ROOT (project root), BUILD (release build directory).
set -eu
LIB="$BUILD/scan/api/libscanlld.so"
SCAN="$BUILD/tools/lldscanpages"
OUT="$BUILD/demo-scan-duplex"
rm -rf "$OUT"
mkdir -p "$OUT"

echo "=== Scan of one sheet, both sides, from an M-family scanner stand-in (private network namespace and /tmp)"
# The stand-in plays a platform type 10 device on 127.0.0.1:9200 that sends
# raw lines of packed B, G, R pixels; the back side's chunks (marked as back
# side) arrive between the front side's.
"$ROOT/tests/isolate" sh -eu -c '
  root=$1; lib=$2; scan=$3; out=$4
  work=$(mktemp -d /tmp/demo-duplex.XXXXXX)
  python3 - "$work" <<"PY"
import math, sys
work = sys.argv[1]
w, h = 636, 825  # a letter page at 75 dpi
def page(name, fn):
    # Raw device lines: B, G, R per pixel.
    with open(f"{work}/{name}.raw", "wb") as f:
        f.write(bytes(v for y in range(h) for x in range(w) for v in reversed(fn(x, y))))
def front(x, y):
    d = math.hypot(x - w / 2, y - h / 3)
    if d < 150:
        return (230, 60, 40) if d > 110 else (250, 220, 60)
    return (x * 255 // w, y * 255 // h, 160)
def back(x, y):
    if (y // 60) % 2:
        return (40, 90, 200) if x < w / 2 else (30, 160, 60)
    return (245, 245, 235)
page("front", front)
page("back", back)
PY
  python3 "$root/tests/scanner/scanner_standin.py" --host 127.0.0.1 --port 9200 \
    --page "$work/front.raw:636:825:14" --back "$work/back.raw:636:825:14" --chunk 100000 \
    --ready "$work/ready" &
  standin=$!
  i=0
  while [ ! -e "$work/ready" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  status=0
  "$scan" "$lib" 127.0.0.1 "$out" color 75 636 825 10 2 || status=$?
  kill "$standin" 2>/dev/null || true
  wait "$standin" 2>/dev/null || true
  rm -rf "$work"
  exit $status
' demo "$ROOT" "$LIB" "$SCAN" "$OUT"

# Page 1 is the front side, page 2 the back side.
mv "$OUT/page-1.pnm" "$OUT/front.pnm"
mv "$OUT/page-2.pnm" "$OUT/back.pnm"
if command -v pnmtopng >/dev/null 2>&1; then
  for f in "$OUT"/front.pnm "$OUT"/back.pnm; do
    pnmtopng "$f" > "${f%.pnm}.png"
  done
fi
echo "The scanned sides are in $OUT:"
ls -l "$OUT"
