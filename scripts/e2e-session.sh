#!/usr/bin/env bash
# A session for trying the program by hand as several users at once: a kovrel-cloud of its own
# (data in var/e2e/cloud) in a private network namespace, so that it can listen on the client's
# built-in 127.0.0.1:8417 while another server runs on this machine, a virtual display and one
# client window per name given, each with a home of its own (var/e2e/home/<name>), placed side by
# side. Not part of the tests: it needs root (for the namespace), Xvfb and xdotool.
#
#   bash scripts/e2e-session.sh start ann bob       # prints the display, e.g. DISPLAY=:57
#   bash scripts/e2e-session.sh restart ann 0       # closes ann's client and starts it again at x 0
#   bash scripts/e2e-session.sh exec CMD...         # runs CMD inside the session's network
#   bash scripts/e2e-session.sh shot FILE.png       # a screenshot of the whole display
#   bash scripts/e2e-session.sh stop
set -euo pipefail
cd "$(dirname "$0")/.."

state=var/e2e
server=build/default/cloud/server/kovrel-cloud
client=build/default/linux/kovrel
display_number=${E2E_DISPLAY:-147}
width=${E2E_WINDOW_WIDTH:-1280}
height=${E2E_WINDOW_HEIGHT:-720}

netns_pid() { cat "$state/netns.pid"; }
in_net() { exec nsenter --net="/proc/$(netns_pid)/ns/net" -- "$@"; }

# Starts NAME's client (home var/e2e/home/NAME) and places its window at X.
start_client() {
  local name=$1 x=$2 window=
  mkdir -p "$state/home/$name"
  (export HOME="$PWD/$state/home/$name" XDG_DATA_HOME="$PWD/$state/home/$name/data" PATH="$PWD/$state/bin:$PATH" DISPLAY=":$display_number"
    in_net "$client") </dev/null >>"$state/$name.log" 2>&1 &
  echo $! >"$state/$name.pid"
  for _ in $(seq 1 100); do
    window=$(DISPLAY=":$display_number" xdotool search --all --pid "$!" --onlyvisible --name '^kovrel$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  DISPLAY=":$display_number" xdotool windowmove "$window" "$x" 0
  echo "$window" >"$state/$name.window"
}

case "${1:-}" in
start)
  shift
  [ $# -ge 1 ] || { echo "usage: $0 start NAME..." >&2; exit 2; }
  if [ -e "/tmp/.X11-unix/X$display_number" ]; then
    echo "$0: display :$display_number is taken; choose another with E2E_DISPLAY" >&2
    exit 1
  fi
  rm -rf "$state" && mkdir -p "$state/cloud" "$state/home" "$state/bin" "$state/opened"
  # The desktop's URL handler, as the clients find it: it notes each address it is given and
  # fetches what it points at into var/e2e/opened/, where a person can look at it.
  cat >"$state/bin/xdg-open" <<'HANDLER'
#!/bin/sh
state=$(dirname "$0")/..
printf '%s\n' "$1" >>"$state/opened.log"
curl -sS -o "$state/opened/$(date +%s%N)-$(basename "${1%%\?*}")" "$1" >>"$state/opened.log" 2>&1
HANDLER
  chmod +x "$state/bin/xdg-open"
  # The namespace lives as long as this sleeping process.
  unshare -n bash -c 'ip link set lo up && exec sleep infinity' </dev/null >/dev/null 2>&1 &
  echo $! >"$state/netns.pid"
  sleep 0.3
  Xvfb ":$display_number" -screen 0 "$((width * $#))x${height}x24" -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
  (in_net "$server" --data "$state/cloud") </dev/null >"$state/cloud-server.log" 2>&1 &
  echo $! >"$state/server.pid"
  for _ in $(seq 1 150); do grep -q "listening on" "$state/cloud-server.log" && break; sleep 0.1; done
  grep "listening on" "$state/cloud-server.log"
  x=0
  for name in "$@"; do
    start_client "$name" "$x"
    x=$((x + width))
  done
  echo "DISPLAY=:$display_number"
  ;;
restart)
  # Closes NAME's client and starts it again at X (the same home, so the same signed-in user).
  name=$2
  if [ -e "$state/$name.pid" ]; then
    kill "$(cat "$state/$name.pid")" 2>/dev/null || true
    sleep 1
  fi
  start_client "$name" "${3:-0}"
  ;;
exec)
  shift
  (in_net "$@")
  ;;
shot)
  DISPLAY=":$display_number" import -window root "$2"
  ;;
stop)
  for f in "$state"/*.pid; do
    [ -e "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
  ;;
*)
  echo "usage: $0 start NAME... | restart NAME [X] | exec CMD... | shot FILE | stop" >&2
  exit 2
  ;;
esac
