#!/bin/sh
# Demo step: the scanner library found and driven by lldscan.
# Environment: BUILD (release build directory).
set -eu
LIB="$BUILD/scan/api/libscanlld.so"
LLDSCAN="$BUILD/tools/lldscan"

echo "=== USB search on this machine"
"$LLDSCAN" "$LIB" usb

echo
echo "=== Network search inside a private network namespace"
# The network search broadcasts on every interface, so it runs only inside
# a namespace of its own, never on the host's interfaces.
unshare -rn sh -c 'ip link set lo up; exec "$0" "$1" net' "$LLDSCAN" "$LIB"
