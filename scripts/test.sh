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
# run, on a virtual screen large enough that wine does not clamp 144-DPI windows. Serial: the
# tests change the prefix's registry.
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
# One persistent wineserver for the whole run (started first: wineboot would start a passing one).
"$wine_dir/wineserver" -p
"$wine_dir/wine64" wineboot --init
start=$(date +%s)
xvfb-run -a -s "-screen 0 3840x2160x24" ctest --preset windows
echo "test.sh: the Windows tests took $(( $(date +%s) - start )) s"
