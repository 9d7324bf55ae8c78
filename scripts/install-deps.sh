#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config gperf lld ccache
  # back-end libraries
  libboost1.81-dev libboost-url1.81-dev libssl-dev ca-certificates libsqlite3-dev
  nlohmann-json3-dev libfmt-dev libsodium-dev libbrotli-dev
  # window and page
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji
  # sound and notifications
  libsndfile1-dev portaudio19-dev libasound2-dev libjack-jackd2-dev libnotify-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # fuzzing: libFuzzer comes with clang (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  xvfb xauth openbox x11-utils xdotool imagemagick dbus dbus-x11 dunst desktop-file-utils
  nodejs chromium chromium-headless-shell sqlite3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=
update() {
  [ -z "$updated" ] || return 0
  "${sudo[@]}" apt-get update -qq
  updated=1
}

if ((${#missing[@]})); then
  update
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# npm is only needed for the browser tests and the page layering check
# (Debian's nodejs may come without it), so the program builds and starts
# even where it cannot be installed.
if ! command -v npm >/dev/null 2>&1; then
  if ! { update && "${sudo[@]}" apt-get install -y -qq --no-install-recommends npm </dev/null; }; then
    echo "install-deps: npm could not be installed: the browser tests need it" >&2
  fi
fi
