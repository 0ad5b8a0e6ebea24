#!/usr/bin/env bash
# Builds and runs every test of the project on this machine, from nothing:
#   1. installs the Debian packages the project needs (scripts/install-deps.sh),
#   2. builds the framework, the test program and the tests; again with AddressSanitizer and
#      UndefinedBehaviorSanitizer; the example program of docs/example; and the libFuzzer
#      targets with clang,
#   3. runs both test builds inside private test servers (scripts/with-servers.sh), and the
#      plain build's window, engine and whole-run tests (label "desktop") a second time under
#      a reparenting window manager,
#   4. runs every fuzzer for a short bounded time on its seed corpus.
# Each stage ends with the time it took. Exits non-zero when anything fails.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/test.sh [--quick]
Installs what the project needs, builds it and runs every test inside private test servers:
the plain build (its window, engine and whole-run tests a second time under a window
manager), the AddressSanitizer and UndefinedBehaviorSanitizer build, the example program of
docs/example and the fuzzers (QUORV_FUZZ_SECONDS each, default 30).
  --quick   build plainly and run the plain build's tests only
  --help    show this text
USAGE
}

quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=progress.sh
. scripts/progress.sh
jobs=$(nproc)
fuzz_seconds=${QUORV_FUZZ_SECONDS:-30}

# Each stage starts with its name and ends with its time; a failure names the stage it
# ended.
stage=""
stage_start=$SECONDS
end_stage() {
  [ -n "$stage" ] && printf '=== %s: done in %s\n' "$stage" "$(duration $((SECONDS - stage_start)))"
  stage=""
}
step() {
  end_stage
  stage=$*
  stage_start=$SECONDS
  printf '\n=== %s\n' "$stage"
}
on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ] && [ -n "$stage" ]; then
    printf '\n=== %s: FAILED after %s (%s in all)\n' "$stage" \
      "$(duration $((SECONDS - stage_start)))" "$(duration "$SECONDS")"
  fi
}
trap on_exit EXIT

configure_and_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  logged_build "$dir/build.log" "$dir" -j"$jobs"
}

step "packages"
bash scripts/install-deps.sh

step "build (plain)"
configure_and_build build -DQUORV_WERROR=ON

if [ "$quick" = 0 ]; then
  # The sanitizer build also tests the scalar paths, which the plain build never compiles
  # on x86-64.
  step "build (AddressSanitizer + UndefinedBehaviorSanitizer, scalar paths)"
  configure_and_build build-sanitize -DQUORV_SANITIZE=ON -DQUORV_BENCH=OFF -DQUORV_NO_SIMD=ON

  step "example program (docs/example, as the README shows it)"
  mkdir -p build-example
  cmake -S docs/example -B build-example -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >build-example/configure.log 2>&1 || { cat build-example/configure.log; exit 1; }
  logged_build build-example/build.log build-example -j"$jobs"
  scripts/with-servers.sh bash tests/scripts/example_run_check.sh build-example/my-program
fi

step "tests (plain)"
scripts/with-servers.sh ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300

step "tests (plain, under a window manager)"
scripts/with-servers.sh --window-manager \
  ctest --test-dir build -L desktop -j"$jobs" --output-on-failure --timeout 300

if [ "$quick" = 0 ]; then
  step "tests (sanitizers)"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="suppressions=$root/tests/sanitizer/ubsan.supp:print_stacktrace=1:halt_on_error=1"
  scripts/with-servers.sh ctest --test-dir build-sanitize -j"$jobs" --output-on-failure --timeout 600
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

  step "fuzzers (${fuzz_seconds} s each)"
  mkdir -p build-fuzz
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORV_FUZZ=ON -DQUORV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-fuzz/configure.log 2>&1 ||
    { cat build-fuzz/configure.log; exit 1; }
  scripts/fuzz.sh build-fuzz "$fuzz_seconds"
fi

end_stage
printf '\n=== all tests passed in %s\n' "$(duration "$SECONDS")"
