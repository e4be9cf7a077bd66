#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and starts it.
# Until the desktop window lands this starts the headless harness, which reads JSON command
# lines on standard input (see the README).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="${QUORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target quorvane-harness
exec "$build/tools/harness/quorvane-harness" "$@"
