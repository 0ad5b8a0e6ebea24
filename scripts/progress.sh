# Sourced by the scripts: elapsed times, and builds that say how far they have got.

# A number of seconds as "42 s" or "3 min 05 s".
duration() {
  if [ "$1" -ge 60 ]; then printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); else printf '%d s' "$1"; fi
}

# logged_build LOG ARGS...: `cmake --build ARGS...` with its output in LOG. Every 15 s it
# prints CMake's progress so far and the time taken; a silent build of several minutes
# looks like a hung one. On failure it prints the errors from the log and returns non-zero.
logged_build() {
  local log=$1 start=$SECONDS pid rc tick=0 percent
  shift
  cmake --build "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    tick=$((tick + 1))
    if [ $((tick % 15)) -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
      percent=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -d '[] ' || true)
      echo "  building: ${percent:-starting}, $(duration $((SECONDS - start)))"
    fi
  done
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    if grep -q -E 'error|Error' "$log"; then
      grep -E -A5 'error|Error' "$log" | head -n 80
    else
      tail -n 60 "$log"
    fi
    echo "build failed after $(duration $((SECONDS - start))) (whole log: $log)"
    return "$rc"
  fi
  echo "  built in $(duration $((SECONDS - start)))"
}
