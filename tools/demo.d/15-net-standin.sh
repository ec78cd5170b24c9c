#!/bin/sh
# Demo step: the network search finding a stand-in scanner. A private test
# network (tests/net/netbed) holds a device namespace where a real snmpd and
# a scripted SLP peer answer as models of the shipped table; lldscan lists
# them. Nothing leaves the private network. Skipped with DEMO_STANDIN=0.
# Environment: BUILD (release build directory).
set -eu
if [ "${DEMO_STANDIN:-1}" = 0 ]; then
  exit 0
fi
LIB="$BUILD/scan/api/libscanlld.so"
LLDSCAN="$BUILD/tools/lldscan"

echo "=== Network search with a stand-in scanner in a private test network"
tests/net/netbed tests/net/standin "$LLDSCAN" "$LIB" net
