#!/usr/bin/env bash
# Inside the test servers: starts the example program, waits for its window, presses Escape
# in it and checks that it ended with 0 after opening its mode.
#   example_run_check.sh PROGRAM
set -uo pipefail
program=$1
out=$(mktemp /tmp/quorv-example.XXXXXX)
trap 'rm -f "$out"' EXIT
"$program" >"$out" 2>&1 &
pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^My program$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the example program showed no window; it printed:"
  cat "$out"
  kill "$pid" 2>/dev/null
  exit 1
fi
sleep 0.5  # a few frames
# No window manager runs here: give the window the focus so that the key reaches it.
xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null && { echo "the example program did not end after Escape"; exit 1; }
wait "$pid"
rc=$?
grep -qx "3D MODE IS A GO" "$out" || { echo "the example program printed:"; cat "$out"; exit 1; }
[ "$rc" -eq 0 ] || { echo "the example program exited with $rc"; exit 1; }
echo "the example program opened its window, drew and ended with 0 on Escape"
