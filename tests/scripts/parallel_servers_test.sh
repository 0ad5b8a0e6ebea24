#!/usr/bin/env bash
# Starts several runs of scripts/with-servers.sh at the same moment and checks that each
# got a display and a sound server of its own (tests/scripts/own_servers_check.sh), and
# that no two got the same display number.
#   parallel_servers_test.sh WITH_SERVERS_SCRIPT [RUNS] [PAUSE_SECONDS]
set -uo pipefail
with_servers=$1
runs=${2:-8}
pause=${3:-2}
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/own_servers_check.sh"

out=$(mktemp -d /tmp/quorv-parallel-servers.XXXXXX)
trap 'rm -rf "$out"' EXIT

pids=()
for i in $(seq "$runs"); do
  bash "$with_servers" -- bash "$check" "$pause" >"$out/$i.out" 2>"$out/$i.err" &
  pids+=($!)
done
failed=0
for i in $(seq "$runs"); do
  if ! wait "${pids[$((i - 1))]}"; then
    echo "run $i failed:"
    cat "$out/$i.err"
    failed=1
  fi
done
displays=$(cat "$out"/*.out | sort -n)
echo "displays: $(echo $displays)"
if [ "$(echo "$displays" | sort -u | grep -c .)" -ne "$runs" ]; then
  echo "expected $runs different displays"
  failed=1
fi
exit $failed
