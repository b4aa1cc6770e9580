#!/usr/bin/env bash
# Builds the Windows host and starts kovrel.exe with the test engine in wine's desktop (which draws
# window captions) at 96 and 144 DPI with the dark app theme, saves a screenshot of each into
# var/screenshots/windows-96dpi.png and windows-144dpi.png, and closes the program with Alt+F4 as a
# user would. wine draws no dark title bar; the view shows the theme call the program made.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows
cmake --build --preset windows --target kovrel kovrel_test_engine kovrel_dwmapi_recorder

build=build/windows
out=var/screenshots
mkdir -p "$out"
wine_dir=/usr/lib/wine
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=dwmapi=n,b
folder=$(mktemp -d)
cleanup() {
  "$wine_dir/wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$folder"
}
trap cleanup EXIT

# A program folder as it would be installed, with the test engine in place of the real one.
mkdir -p "$folder/data/assets"
touch "$folder/data/app.so" "$folder/data/icudtl.dat"
cp "$build/host/kovrel.exe" "$build/host/test_engine/kovrel_engine.dll" "$build/host/test_engine/dwmapi.dll" \
   "$build"/plugins/windows/kovrel_*.dll "$folder/"

# One persistent wineserver for the whole run (started first: wineboot would start a passing one).
"$wine_dir/wineserver" -p
"$wine_dir/wine64" wineboot --init
"$wine_dir/wine64" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
  /v AppsUseLightTheme /t REG_DWORD /d 0 /f >/dev/null

shoot() {
  local dpi=$1 desktop=$2 shot=$3
  "$wine_dir/wine64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  xvfb-run -a -s "-screen 0 ${desktop}x24" bash -c '
    set -euo pipefail
    wine_dir=$1 folder=$2 desktop=$3 shot=$4
    (cd "$folder" && "$wine_dir/wine64" explorer /desktop=kovrel,$desktop kovrel.exe) &
    program=$!
    xdotool search --sync --onlyvisible --name "^kovrel$" >/dev/null
    sleep 2
    import -window root "$shot"
    id=$(xdotool search --onlyvisible --name "^kovrel$" | tail -n 1)
    xdotool windowfocus --sync "$id" key alt+F4
    wait "$program"
  ' _ "$wine_dir" "$folder" "$desktop" "$shot"
  echo "windows-screenshot.sh: $shot"
}

shoot 96 1600x900 "$out/windows-96dpi.png"
shoot 144 2200x1300 "$out/windows-144dpi.png"
