#!/bin/bash
# Runs a command on a display of its own: an Xvfb server that picks a free
# display number itself (-displayfd), so servers started side by side never
# take the same one (as "xvfb-run -a" can, when two look at the same moment).
#
#   with_xvfb.sh [-s WIDTHxHEIGHTxDEPTH] [--] COMMAND [ARG]...
set -euo pipefail
screen=1920x1080x24
if [ "${1:-}" = "-s" ]; then screen=$2; shift 2; fi
[ "${1:-}" != "--" ] || shift
[ $# -gt 0 ] || { echo "with_xvfb.sh: no command" >&2; exit 2; }

dir=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$dir/display"
# -noreset: by default the server resets when its last client leaves, and a
# client that connects during the reset is refused ("cannot open display").
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
display=
read -r -t 30 display < "$dir/display" || true
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi

status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
