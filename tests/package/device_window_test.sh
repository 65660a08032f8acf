#!/usr/bin/env bash
# The Kindle build's program, started for real under qemu-arm on a private
# Xvfb (first run: no token, the setup screen, its backend unreachable):
# it must start (static libstdc++, the glibc shim, Debian's armhf GTK+ 2)
# and open one window titled in the device window manager's key-value form,
# a full-screen application without the status bar. Saves a screenshot
# beside the build for a look.
# Usage: device_window_test.sh PROGRAM XSHOT OUT-PNG
set -uo pipefail
program=${1:?usage: device_window_test.sh PROGRAM XSHOT OUT-PNG}
xshot=${2:?}
png=${3:?}
title='L:A_N:application_ID:org.tidewick.kindle_PC:N'
w=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$w"
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it when it is ready: no race
# with the other X servers the suite starts at the same time.
Xvfb -displayfd 3 -screen 0 1236x1648x24 -nolisten tcp 3>"$w/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$w/display" ] && break; sleep 0.1; done
[ -s "$w/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$w/display")

cat >"$w/tidewick.cfg" <<CFG
# tidewick config v1
backend_url=http://127.0.0.1:9
data_dir=$w
CFG
qemu-arm "$program" "$w/tidewick.cfg" >"$w/out.log" 2>&1 &
app=$!
pids+=($app)
# Up to 120 s: GTK starts slowly under emulation on a loaded machine.
win=
for _ in $(seq 240); do
  win=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$win" ]; then
  echo "FAIL: no visible window titled $title on $DISPLAY"
  kill -0 "$app" 2>/dev/null || { wait "$app"; echo "the program exited with status $?"; }
  echo "windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
  sed 's/^/    /' "$w/out.log"
  exit 1
fi
sleep 2
"$xshot" "$png" "$win" && echo "screenshot: $png"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
echo "window $win: $title, $geometry"
[ "$geometry" = 1236x1648 ] || { echo "FAIL: window is $geometry, not 1236x1648"; exit 1; }
echo "ok"
