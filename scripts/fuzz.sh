#!/usr/bin/env bash
# Builds every libFuzzer target of a configured fuzz build (-DQUORV_FUZZ=ON, clang) and runs
# each for a bounded time, all at once, on a scratch copy of its seed corpus.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/fuzz.sh BUILD_DIR SECONDS
Builds the libFuzzer targets of BUILD_DIR (configured with -DQUORV_FUZZ=ON and clang) and
runs each for SECONDS, all at once, seeded from its seed files. A target whose seed folder
is missing or empty is refused before any runs.
  --help    show this text
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "fuzz.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ && $2 -gt 0 ]]; then
  echo "fuzz.sh: expected a build folder and a whole number of seconds above 0" >&2
  usage >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=progress.sh
. "$here/progress.sh"

shopt -s nullglob
lists=("$build"/fuzzers/*.txt)
if [ ${#lists[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in $build (configure it with -DQUORV_FUZZ=ON)" >&2
  exit 1
fi
names=()
for f in "${lists[@]}"; do names+=("$(basename "$f" .txt)"); done

# Without its seeds a fuzzer starts from nothing and finds in a short run only what the
# first bytes reach: that would pass while testing little.
missing=0
for f in "${lists[@]}"; do
  read -r exe seeds <"$f"
  if [ -n "${seeds:-}" ] && [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "fuzz $(basename "$f" .txt): its seed folder $seeds is missing or empty" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1

logged_build "$build/fuzz-build.log" "$build" -j"$(nproc)" --target "${names[@]}"

scratch=$(mktemp -d /tmp/quorv-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
pids=()
for f in "${lists[@]}"; do
  name=$(basename "$f" .txt)
  read -r exe seeds <"$f"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus")
  [ -n "${seeds:-}" ] && args+=("$seeds")
  "$exe" "${args[@]}" >"$scratch/$name/log" 2>&1 &
  pids+=("$!:$name")
done
echo "fuzzing ${names[*]} for $seconds s"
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
