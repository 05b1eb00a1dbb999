#!/usr/bin/env bash
# Runs a command beside a private mDNS responder, for the tests labelled "mdns":
#
#   tools/mdns.sh run -- COMMAND [ARGS...]    exits with the command's status
#
# Starts a D-Bus system bus (unless one answers already) and an avahi-daemon inside a network
# namespace of its own that holds only the loopback interface, so that no mDNS packet leaves it;
# clients reach the daemon through the bus socket. Both are stopped again by their process ids.
# Needs root (unshare, /run/dbus).
set -uo pipefail
# The tests reach the responder through Avahi's compatibility library, which otherwise warns on
# every use.
export AVAHI_COMPAT_NOWARN=1

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvory-mdns.XXXXXX")
dbus_pid=
avahi_pid=

bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
}

avahi_running() {
  # Ask whether the name has an owner first: calling the daemon directly would try bus activation.
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true' &&
  dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
    2>/dev/null | grep -q 'int32 2'
}

stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

stop_all() {
  stop_process "$avahi_pid"; avahi_pid=
  if [ -n "$dbus_pid" ]; then
    stop_process "$dbus_pid"; dbus_pid=
    rm -f /run/dbus/system_bus_socket
  fi
  rm -rf "$work"
}

start_all() {
  if avahi_running; then
    echo "mdns.sh: an avahi-daemon already answers on the system bus; not starting another" >&2
    return 1
  fi

  cat >"$work/avahi-daemon.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
CONF

  mkdir -p /run/dbus
  if ! bus_answers; then
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    dbus-daemon --system --nofork --nopidfile >"$work/dbus.log" 2>&1 &
    dbus_pid=$!
    for _ in $(seq 100); do bus_answers && break; sleep 0.05; done
    bus_answers || { echo "mdns.sh: the system bus did not come up" >&2; cat "$work/dbus.log" >&2; return 1; }
  fi

  # unshare and sh both exec, so $! is the daemon itself.
  unshare --net sh -c 'ip link set lo up && exec avahi-daemon -f "$1" --no-rlimits' sh \
    "$work/avahi-daemon.conf" >"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  for _ in $(seq 100); do
    avahi_running && return 0
    kill -0 "$avahi_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "mdns.sh: avahi-daemon is not running" >&2
  cat "$work/avahi.log" >&2
  return 1
}

if [ "${1:-}" != run ]; then
  echo "usage: $0 run -- COMMAND [ARGS...]" >&2
  exit 2
fi
shift
[ "${1:-}" = "--" ] && shift

trap 'stop_all; exit 130' INT TERM
if ! start_all; then
  stop_all
  exit 1
fi
"$@"
status=$?
stop_all
exit $status
