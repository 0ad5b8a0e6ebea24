#!/usr/bin/env bash
# Builds every libFuzzer target of a configured fuzz build (-DQUORV_FUZZ=ON, clang) and runs
# each for a bounded time, all at once, on a scratch copy of its seed corpus.
#   scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
shopt -s nullglob
lists=("$build"/fuzzers/*.txt)
if [ ${#lists[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
names=()
for f in "${lists[@]}"; do names+=("$(basename "$f" .txt)"); done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}" >"$build/fuzz-build.log" 2>&1 ||
  { cat "$build/fuzz-build.log"; exit 1; }

scratch=$(mktemp -d /tmp/quorv-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
pids=()
for f in "${lists[@]}"; do
  name=$(basename "$f" .txt)
  read -r exe seeds <"$f"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus")
  [ -n "${seeds:-}" ] && [ -d "$seeds" ] && args+=("$seeds")
  "$exe" "${args[@]}" >"$scratch/$name/log" 2>&1 &
  pids+=("$!:$name")
done
failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$scratch/$name/log" | grep -Eo '[0-9]+$' || echo "?")
    echo "fuzz $name: ok, $runs inputs in ${seconds} s"
  else
    echo "fuzz $name: FAILED"
    tail -n 60 "$scratch/$name/log"
    for a in "$scratch/$name"/artifacts/*; do echo "artifact: $a"; xxd "$a" | head -n 20; done
    failed=1
  fi
done
exit $failed
