#!/bin/sh
# Runs a command in a private user session (HOME, XDG dirs, runtime dir) on its
# own X display, so that instances of the app started by tests never meet.
set -eu
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/data" "$session/config" "$session/cache" "$session/runtime"
chmod 0700 "$session/runtime"
export HOME="$session/home" XDG_DATA_HOME="$session/data" XDG_CONFIG_HOME="$session/config" \
       XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"
unset DBUS_SESSION_BUS_ADDRESS
exec "$(dirname "$0")/with_xvfb.sh" -s 1920x1080x24 -- "$@"
