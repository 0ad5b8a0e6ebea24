#!/usr/bin/env bash
# Builds the test program and shows it. On a machine with a display of its own (DISPLAY
# answers) the program runs there, with the user's sound server when one answers and a
# private one otherwise, until its window is closed or Escape is pressed. Without a
# display it runs inside the private test servers for a few seconds, then Escape is
# pressed for it and a screenshot is kept in build/screenshot.png.
#
#   scripts/run.sh [seconds]      seconds: how long the headless run lasts (default 6)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-6}

bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/configure.log 2>&1 ||
  { cat build/configure.log; exit 1; }
cmake --build build -j"$(nproc)" --target quorv-test >build/build-run.log 2>&1 ||
  { tail -n 60 build/build-run.log; exit 1; }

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
