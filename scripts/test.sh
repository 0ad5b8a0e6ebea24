#!/usr/bin/env bash
# Builds and runs every test of the project on this machine, from nothing:
#   1. installs the Debian packages the project needs (scripts/install-deps.sh),
#   2. builds the framework, the test program and the tests; again with AddressSanitizer and
#      UndefinedBehaviorSanitizer; and the libFuzzer targets with clang,
#   3. runs both test builds inside private test servers (scripts/with-servers.sh), and the
#      plain build's window, engine and whole-run tests (label "desktop") a second time under
#      a reparenting window manager,
#   4. runs every fuzzer for a short bounded time on its seed corpus.
# Exits non-zero when anything fails.
#
#   scripts/test.sh [--quick]      --quick: the plain build's tests only
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
fuzz_seconds=${QUORV_FUZZ_SECONDS:-30}

bash scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

configure_and_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  if ! cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1; then
    grep -E -A5 'error|Error' "$dir/build.log" | head -n 80
    return 1
  fi
}

step "build (plain)"
configure_and_build build -DQUORV_WERROR=ON

if [ "$quick" = 0 ]; then
  step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  configure_and_build build-sanitize -DQUORV_SANITIZE=ON -DQUORV_BENCH=OFF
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

step "all tests passed"
