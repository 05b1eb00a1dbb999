#!/bin/sh
# without-dnssd.sh REPLACEMENT LIBRARY COMMAND [ARGS...]
# Runs the command in a mount namespace of its own in which the dns_sd client library LIBRARY is
# covered by REPLACEMENT: as on a machine that lacks it, or a stand-in for its daemon. Needs root.
set -eu
replacement=$1
library=$(readlink -f "$2")
shift 2
exec unshare --mount sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$replacement" "$library" "$@"
