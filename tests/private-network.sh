#!/bin/sh
# Runs a command in a network namespace of its own that holds only the loopback interface, as the
# test binaries enter one themselves (tests/local/PrivateNetwork.cpp): the plug-in's LAN link, which
# the command's host starts, is then reachable from nowhere else. Without the right to create one
# (not root), the command runs in the machine's network.
#   private-network.sh COMMAND [ARGS...]
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "note: no network namespace of its own" >&2
exec "$@"
