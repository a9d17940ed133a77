#!/bin/bash
# With KINETROPE_DESKTOP_DEBUG_PORT set, the web view's inspector server listens
# on 127.0.0.1 at that port.
# usage: debug_port.sh <kinetrope-desktop>   (run inside run_in_session.sh)
set -u
app=$1
work=$(mktemp -d)
export KINETROPE_DESKTOP_DATA_DIR="$work/data"
mkdir -p "$KINETROPE_DESKTOP_DATA_DIR"
: > "$KINETROPE_DESKTOP_DATA_DIR/mcp-disabled"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
KINETROPE_DESKTOP_DEBUG_PORT=$port "$app" >"$work/app.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for _ in $(seq 1 300); do
  if ss -ltnp 2>/dev/null | grep -q "127.0.0.1:$port .*pid=$pid,"; then
    echo "PASS: inspector server on 127.0.0.1:$port"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || { echo "FAIL: the app ended early"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
echo "FAIL: nothing listens on 127.0.0.1:$port"
cat "$work/app.log"
exit 1
