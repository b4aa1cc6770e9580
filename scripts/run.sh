#!/usr/bin/env bash
# Sets up the machine, builds everything, starts the cloud server on its embedded store (var/cloud)
# in the background and then the desktop client connected to it; the server stops when the client
# exits.
#
#   bash scripts/run.sh [client arguments...]
#   bash scripts/run.sh --server-only [server arguments...]   # the server alone, in the foreground
set -euo pipefail
cd "$(dirname "$0")/.."

server_only=0
if [ "${1:-}" = "--server-only" ]; then
  server_only=1
  shift
fi

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default

server=build/default/cloud/server/kovrel-cloud
client=build/default/linux/kovrel
# A fresh data folder gets the administrator portal's four slides (scripts/slides/).
if [ ! -e var/cloud/storage.db ]; then
  mkdir -p var/cloud
  "$server" put-slides --data var/cloud scripts/slides/*.png >/dev/null
fi

if [ "$server_only" -eq 1 ]; then
  exec "$server" --data var/cloud "$@"
fi

# The client's built-in deployment settings point at http://127.0.0.1:8417, the server's default.
log=var/cloud-server.log
"$server" --data var/cloud >"$log" 2>&1 &
server_pid=$!
stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT

# Waits for the server's "listening on" line (it stops early when the server exits).
for _ in $(seq 1 150); do
  grep -q "listening on" "$log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: kovrel-cloud did not start; its output ($log):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "listening on" "$log"; then
  echo "run.sh: kovrel-cloud did not report listening within 15 s; see $log" >&2
  exit 1
fi
grep "listening on" "$log"
echo "run.sh: server output goes to $log; starting the desktop client"

status=0
"$client" "$@" || status=$?
exit "$status"
