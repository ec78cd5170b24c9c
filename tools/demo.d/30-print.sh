#!/bin/sh
# Demo step: a sample PDF printed through the real CUPS filter chain
# (pdftopdf, gstoraster, rastertoZarnel) by cupsfilter, once per page-language
# dialect, in a private /tmp; reports what reached the printer and writes every
# page the printer would print, decoded from its data, as a PNG image.
# Environment: ROOT (project root), BUILD (release build directory).
set -eu
OUT="$BUILD/demo-print"
rm -rf "$OUT"
mkdir -p "$OUT"
"$ROOT/tests/isolate" sh -eu -c '
ROOT=$1 BUILD=$2 OUT=$3
work=$(mktemp -d /tmp/zrl-demo-print.XXXXXX)
mkdir -p "$work/serverbin/filter" "$work/spool"
for f in pdftopdf gstoraster; do ln -s "/usr/lib/cups/filter/$f" "$work/serverbin/filter/$f"; done
install -m 755 "$BUILD/print/rastertozarnel/rastertoZarnel" "$work/serverbin/filter/rastertoZarnel"
echo "ServerBin $work/serverbin" > "$work/cups-files.conf"

# Sample document: a page of text, a page of shapes and a grey ramp.
cat > "$work/sample.ps" <<PS
%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
0 1 40 { /i exch def 60 780 i 18 mul sub moveto (Zarnel raster filter demo: line ) show i 3 string cvs show } for
showpage
0 setgray 60 500 moveto 200 0 rlineto 0 200 rlineto closepath fill
300 300 100 0 360 arc fill
showpage
0 1 99 { /i exch def i 100 div setgray 60 i 6 mul add 100 6 600 rectfill } for
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/sample.pdf" "$work/sample.ps"
echo "sample PDF: $(wc -c < "$work/sample.pdf") bytes, 3 pages"

for d in c z m; do
  ppd="$ROOT/tests/raster/ppd/raster-$d.ppd"
  model=$(sed -n "s/^\*ModelName: \"\(.*\)\"/\1/p" "$ppd")
  echo
  echo "=== $model (dialect $(echo $d | tr a-z A-Z)) through pdftopdf -> gstoraster -> rastertoZarnel"
  start=$(date +%s%N)
  TMPDIR="$work/spool" cupsfilter -c "$work/cups-files.conf" -p "$ppd" -m printer/foo -e -t "Demo job" \
    "$work/sample.pdf" > "$work/out-$d.prn" 2> "$work/err-$d.log" || { tail -5 "$work/err-$d.log"; exit 1; }
  end=$(date +%s%N)
  grep -E "^(INFO: Ready|ERROR)" "$work/err-$d.log" | sed "s/^/  filter: /" | sort -u
  "$BUILD/tests/raster/printerdata_summary" "$work/out-$d.prn"
  mkdir -p "$OUT/$d"
  "$BUILD/tests/cups/printerdata_pages" "$work/out-$d.prn" "$OUT/$d" | sed "s/^/  decoded: /"
  for f in "$OUT/$d"/page-*.pbm; do
    pnmtopng "$f" > "${f%.pbm}.png" && rm -f "$f"
  done
  echo "time: $(( (end - start) / 1000000 )) ms for the whole chain, $(( (end - start) / 3000000 )) ms per page"
done
rm -rf "$work"
' demo-print "$ROOT" "$BUILD" "$OUT"

echo
echo "The printed pages, decoded from the printer data, are in $OUT:"
ls -l "$OUT"/*
