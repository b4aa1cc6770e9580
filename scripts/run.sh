#!/usr/bin/env bash
# Sets up the machine, builds everything and starts the cloud server on its embedded store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
mkdir -p var/cloud
exec build/default/cloud/server/kovrel-cloud --data var/cloud "$@"
