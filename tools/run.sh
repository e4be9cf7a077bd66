#!/usr/bin/env bash
# Installs what is missing, builds the pages and Quorvane, and starts the desktop program.
# The headless harness (quorvane-harness, see the README) is built alongside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="${QUORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target quorvane quorvane-harness
exec "$build/src/desktop/quorvane" "$@"
