#!/usr/bin/env bash
# Inside the test servers: runs the test program in its folder, takes a screenshot after
# a few seconds, presses Escape in its window and reports how it ended.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/show-headless.sh PROGRAM_DIR SECONDS SCREENSHOT
Inside the test servers (scripts/with-servers.sh): runs PROGRAM_DIR/quorv-test there, saves
a screenshot of the display to SCREENSHOT after SECONDS, presses Escape in its window and
exits with the program's exit code.
  --help    show this text
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "show-headless: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -ne 3 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  usage >&2
  exit 2
fi
dir=$1
seconds=$2
shot=$3

cd "$dir"
./quorv-test &
pid=$!
sleep "$seconds"
if kill -0 "$pid" 2>/dev/null; then
  import -window root "$shot" && echo "screenshot: $shot"
  window=$(xdotool search --name '^Quorv Test 1$' | head -n 1 || true)
  if [ -n "$window" ]; then
    # No window manager runs here: give the window the focus so that the key reaches it.
    xdotool windowfocus --sync "$window" key Escape
  fi
fi
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "quorv-test did not end after Escape; stopping it" >&2
  kill "$pid"
fi
set +e
wait "$pid"
rc=$?
set -e
echo "quorv-test exited with code $rc"
exit $rc
