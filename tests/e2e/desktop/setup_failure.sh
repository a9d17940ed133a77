#!/bin/bash
# A failing setup ends start-up: one line "Failed to setup app: <error>" on
# standard error and status 101.
# usage: setup_failure.sh <desktop_bridge_harness> <dir of test_page.js>
"$1" "$2" --fail-setup 2>"${TMPDIR:-/tmp}/setup_failure.$$"
status=$?
err=$(cat "${TMPDIR:-/tmp}/setup_failure.$$"); rm -f "${TMPDIR:-/tmp}/setup_failure.$$"
[ "$status" = 101 ] || { echo "FAIL: status $status"; echo "$err"; exit 1; }
grep -qx "Failed to setup app: no data directory" <<<"$err" || { echo "FAIL: stderr was: $err"; exit 1; }
echo "PASS"
