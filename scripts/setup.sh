#!/usr/bin/env bash
# Installs every Debian package that building and testing Kovrel needs. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev libboost-program-options-dev libssl-dev
  libsqlite3-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libpq-dev libjemalloc-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev
  curl python3
  # The server's web pages (verification, password reset) are tested in headless Chromium.
  chromium
  # Faces of the same metrics as the fonts group messages name (Arial, Courier New, Times New
  # Roman) and a near one for Verdana, so that text breaks where the sender saw it break.
  fontconfig fonts-liberation2 fonts-dejavu-core
  # The Windows host: cross-compiler, wine (its 64-bit loader is /usr/lib/wine/wine64), and an X
  # server and tools to run, drive and photograph its windows. GoogleTest for Windows is built from
  # the sources of the googletest package (pulled in by libgtest-dev).
  g++-mingw-w64-x86-64 wine64 xvfb xauth xdotool googletest imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
