#!/bin/bash
# Starts the real app on its own X display and checks its main window from a
# screenshot: 1440 x 900, no decorations, the app's icon, dark pixels.
# usage: main_window_shot.sh <kinetrope-desktop>   (run inside run_in_session.sh)
set -u
app=$1
work=$(mktemp -d)
export KINETROPE_DESKTOP_DATA_DIR="$work/data"
mkdir -p "$KINETROPE_DESKTOP_DATA_DIR"
# The MCP endpoints stay off: this test looks at the window only.
: > "$KINETROPE_DESKTOP_DATA_DIR/mcp-disabled"
"$app" >"$work/app.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/app.log"; exit 1; }

# Bounded wait for the window to be mapped.
win=""
for _ in $(seq 1 300); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '/"Kinetrope Desktop"/ {print $1; exit}')
  if [ -n "$win" ] && xwininfo -id "$win" | grep -q "Map State: IsViewable"; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "the app ended early"
  win=""
  sleep 0.1
done
[ -n "$win" ] || fail "no main window appeared"

info=$(xwininfo -id "$win")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ "$width" = 1440 ] && [ "$height" = 900 ] || fail "window is ${width}x${height}, not 1440x900"

# Frameless: the window asks the window manager for no decorations
# (_MOTIF_WM_HINTS flags bit 2 set, decorations 0).
hints=$(xprop -id "$win" _MOTIF_WM_HINTS)
grep -q "= 0x2, 0x0, 0x0" <<<"$hints" || fail "decorations are not off: $hints"

# The application icon compiled into the program is the window's icon.
icon=$(xprop -id "$win" -f _NET_WM_ICON 32c _NET_WM_ICON | cut -c1-60)
grep -q "= 256, 256," <<<"$icon" || fail "the window has no 256 px icon: $icon"

# Dark: once the page has painted, of a grid of 64 pixels at least 48 must be
# dark (text and controls may not be).
dark=""
samples=""
for _ in $(seq 1 150); do
  import -window root "$work/shot.png" 2>/dev/null || { sleep 0.2; continue; }
  samples=$(convert "$work/shot.png" -crop "${width}x${height}+${x}+${y}" +repage \
            -sample 8x8! -depth 8 txt:- | awk 'NR>1 {print $2}')
  # The page has painted once the samples differ (the bare window is one colour).
  if [ "$(sort -u <<<"$samples" | wc -l)" -gt 1 ]; then
    count=0
    while read -r px; do
      IFS=',' read -r r g b _ <<<"${px//[()]/}"
      if [ "$r" -le 64 ] && [ "$g" -le 64 ] && [ "$b" -le 64 ]; then count=$((count + 1)); fi
    done <<<"$samples"
    if [ "$count" -ge 48 ]; then dark=yes; break; fi
  fi
  sleep 0.2
done
[ -n "$dark" ] || fail "the window is not dark: $(tr '\n' ' ' <<<"$samples")"
echo "PASS: frameless dark 1440x900 main window"
