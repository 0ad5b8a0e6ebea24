#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
# Idempotent: quiet and quick when everything is there already.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git clang libclang-rt-14-dev
  # framework dependencies
  libx11-dev libxrandr-dev libgl-dev libglx-dev libgl1-mesa-dri libenet-dev libopenal-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev zlib1g-dev libpng-dev libspng-dev libdeflate-dev
  # test servers and the tools that look at what they show and play
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils x11-apps xdotool imagemagick
  pulseaudio pulseaudio-utils sox
  # assets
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
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
