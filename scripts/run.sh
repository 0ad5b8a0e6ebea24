#!/usr/bin/env bash
# Builds the test program and shows it. On a machine with a display of its own (DISPLAY
# answers) the program runs there, with the user's sound server when one answers and a
# private one otherwise, until its window is closed or Escape is pressed. Without a
# display it runs inside the private test servers for a few seconds, then Escape is
# pressed for it and a screenshot is kept in build/screenshot.png.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/run.sh [SECONDS]
Installs what the project needs, builds the test program and shows it: on the display of
DISPLAY when one answers, until its window is closed or Escape is pressed; otherwise inside
private test servers for SECONDS (default 6), after which Escape is pressed for it and a
screenshot is kept in build/screenshot.png.
  --help    show this text
USAGE
}
seconds=6
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "run.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ $1 =~ ^[0-9]+$ && $1 -gt 0 ]]; }; then
  echo "run.sh: expected at most one argument, a whole number of seconds above 0" >&2
  usage >&2
  exit 2
fi
[ $# -eq 1 ] && seconds=$1

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=progress.sh
. scripts/progress.sh

bash scripts/install-deps.sh
mkdir -p build
echo "building the test program in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/configure.log 2>&1 ||
  { cat build/configure.log; exit 1; }
logged_build build/build-run.log build -j"$(nproc)" --target quorv-test

program_dir="$root/build/app"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cd "$program_dir"
  if pactl info >/dev/null 2>&1; then
    exec ./quorv-test
  fi
  exec "$root/scripts/with-servers.sh" --own-display -- ./quorv-test
fi

exec "$root/scripts/with-servers.sh" -- "$root/scripts/show-headless.sh" "$program_dir" "$seconds" \
  "$root/build/screenshot.png"
