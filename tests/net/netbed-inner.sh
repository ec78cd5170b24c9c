# Body of netbed, run as PID 1 of the bed's PID namespace.
set -eu
ZRL_ROOT=$(cd "$(dirname "$0")/../.." && pwd -P)
. "$ZRL_ROOT/tests/private-tmp.sh"
zrl_private_tmp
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

# Each side is set up by one ip process reading a batch of commands. IPv6
# addresses come after both links are up (no lost first neighbour
# solicitation), without DAD.
ip -batch - <<EOF
link set lo up
link add veth-h type veth peer name veth-d netns $DEV
link set veth-h addrgenmode none
addr add 10.77.0.1/16 dev veth-h
link set veth-h up
EOF
nsenter -t "$DEV" -n ip -batch - <<EOF
link set lo up
link set veth-d addrgenmode none
addr add 10.77.0.2/16 dev veth-d
link set veth-d up
addr add fe80::2/64 dev veth-d nodad
addr add ff02::116/128 dev veth-d autojoin nodad
EOF
ip addr add fe80::1/64 dev veth-h nodad

export ZRL_NETBED_DEV_PID="$DEV"
set +e
"$@"
rc=$?
kill "$DEV" 2>/dev/null
wait "$DEV" 2>/dev/null
exit $rc
