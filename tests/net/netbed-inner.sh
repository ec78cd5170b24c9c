# Body of netbed, run as PID 1 of the bed's PID namespace.
set -eu
ZRL_ROOT=$(cd "$(dirname "$0")/../.." && pwd -P)
. "$ZRL_ROOT/tests/private-tmp.sh"
zrl_private_tmp
ip link set lo up

unshare --net sleep 100000 &
DEV=$!
# The device namespace exists once the sleeper has left ours.
self=$(readlink /proc/self/ns/net)
n=0
while [ "$(readlink /proc/$DEV/ns/net 2>/dev/null || echo "$self")" = "$self" ]; do
    n=$((n + 1))
    if [ $n -gt 500 ]; then echo "netbed: device namespace did not appear" >&2; exit 97; fi
    sleep 0.01
done
dev() { nsenter -t "$DEV" -n "$@"; }

ip link add veth-h type veth peer name veth-d netns "$DEV"
ip link set veth-h addrgenmode none
dev ip link set lo up
dev ip link set veth-d addrgenmode none
ip addr add 10.77.0.1/16 dev veth-h
dev ip addr add 10.77.0.2/16 dev veth-d
ip link set veth-h up
dev ip link set veth-d up
# IPv6 after link up (no lost first neighbour solicitation), without DAD.
ip addr add fe80::1/64 dev veth-h nodad
dev ip addr add fe80::2/64 dev veth-d nodad
dev ip addr add ff02::116/128 dev veth-d autojoin nodad

export ZRL_NETBED_DEV_PID="$DEV"
set +e
"$@"
rc=$?
kill "$DEV" 2>/dev/null
wait "$DEV" 2>/dev/null
exit $rc
