#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
# Idempotent: quiet and quick when everything is there already.
#   scripts/install-deps.sh      (as root, or through sudo)
set -euo pipefail

case "${1:-}" in
  "") ;;
  -h | --help)
    echo "usage: scripts/install-deps.sh"
    echo "Installs the Debian packages that the build, the tests, the benchmarks and the program need."
    exit 0 ;;
  *) echo "install-deps: unknown argument '$1' (usage: scripts/install-deps.sh)" >&2; exit 2 ;;
esac

packages=(
  # build
  build-essential cmake pkg-config git clang libclang-rt-14-dev
  # framework dependencies
  libx11-dev libxrandr-dev libgl-dev libglx-dev libopengl-dev libgl1-mesa-dri libenet-dev libopenal-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev zlib1g-dev libpng-dev libspng-dev libdeflate-dev
  # test servers and the tools that look at what they show and play
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils x11-apps xdotool imagemagick
  openbox
  pulseaudio pulseaudio-utils sox
  # the fuzz script's dump of a failing input
  xxd
  # the benchmark images and the assets
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: not root and no sudo; as root, run: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "install-deps: installing ${#missing[@]} packages and what they need: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# apt's own progress, one line a package, so that a long install shows it is working.
$SUDO apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}" |
  grep --line-buffered -E '^(Get:|Setting up|Unpacking|E:|W:)' || true
# The pipe hides apt's exit code; ask dpkg what is there.
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { echo "install-deps: $p was not installed" >&2; exit 1; }
done
