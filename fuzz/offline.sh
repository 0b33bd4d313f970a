#!/usr/bin/env bash
# Runs a command in a network of its own that holds only the loopback, up,
# where the kernel lets this user make one; elsewhere in the machine's own
# network. What a fuzz target checks must not reach beyond this machine:
# the reach check resolves a host name it reads, and a name server
# answering late counted as a hang.
#
#   fuzz/offline.sh COMMAND [ARGUMENTS...]
set -uo pipefail
if [ "${1-}" = --inside ]; then
  shift
  ip link set lo up || exit 125
  exec "$@"
fi
if unshare --user --map-root-user --net "$0" --inside true 2>/dev/null; then
  exec unshare --user --map-root-user --net "$0" --inside "$@"
fi
exec "$@"
