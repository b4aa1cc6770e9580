#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

# The Windows host, cross-built with mingw-w64 and tested under wine in a fresh prefix of its own
# (created here, about 700 MB, removed at the end) with one wineserver kept running for the whole
# run, on a virtual screen large enough that wine does not clamp 144-DPI windows. The prefix is
# made inside the same X session as the tests: its desktop process keeps the display it started
# with. Serial: the tests change the prefix's registry.
cmake --preset windows
cmake --build --preset windows
wine_dir=/usr/lib/wine
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 PATH="$wine_dir:$PATH"
stop_wine() {
  "$wine_dir/wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
start=$(date +%s)
xvfb-run -a -s "-screen 0 3840x2160x24" bash -c '
  set -euo pipefail
  "$1/wineserver" -p
  "$1/wine64" wineboot --init
  ctest --preset windows
' _ "$wine_dir"
echo "test.sh: the Windows tests took $(( $(date +%s) - start )) s, with the prefix"
