#!/usr/bin/env bash
# Installs what is missing, builds the pages and Quorvane, and starts the desktop program.
# The headless harness (quorvane-harness, see the README) is built alongside it.
#   tools/run.sh [ARGS...]         Quorvane with the player's own folders
#   tools/run.sh --demo [FOLDER]   Quorvane on a demo game and the fake site on 127.0.0.1, with
#                                  every folder it uses inside FOLDER (default: a new temporary
#                                  folder); an existing demo FOLDER is used again as it was left
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo=""
folder=""
if [ "${1:-}" = "--demo" ]; then
  demo=1
  if [ $# -gt 2 ]; then
    echo "usage: tools/run.sh --demo [FOLDER]" >&2
    exit 2
  fi
  folder="${2:-}"
fi
"$root/tools/setup-deps.sh"
build="${QUORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "$demo" ]; then
  cmake --build "$build" --target quorvane quorvane-harness
  exec "$build/src/desktop/quorvane" "$@"
fi
cmake --build "$build" --target quorvane quorvane-harness quorvane-fake-site gen_collector_sv

# ---- The demo ----
[ -n "$folder" ] || folder="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo.XXXXXX")"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
# The marker says the folder is a demo of ours: nothing else is ever written into.
marker="$folder/.quorvane-demo"
if [ -e "$marker" ]; then
  echo "run.sh: using the demo in $folder"
else
  if [ -n "$(ls -A "$folder")" ]; then
    echo "run.sh: $folder is not empty and holds no demo" >&2
    exit 1
  fi
  # Built beside the collector benchmark, or in tools/demo when the benchmarks are off.
  gen="$build/tools/collector_bench/gen_collector_sv"
  [ -x "$gen" ] || gen="$build/tools/demo/gen_collector_sv"
  "$root/tools/demo/make_demo.sh" "$folder/wine" "$gen"
  touch "$marker"
  echo "run.sh: demo made in $folder"
fi
mkdir -p "$folder/config" "$folder/data" "$folder/cache" "$folder/state"
# A runtime folder of the demo's own: the single-instance guard lives there, so the demo never
# hands over to a Quorvane the player is running.
mkdir -p -m 700 "$folder/runtime"
chmod 700 "$folder/runtime"

site_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM

. "$root/tools/demo/site.sh"
start_demo_site "$build/tools/fake_site/quorvane-fake-site" "$folder"
echo "run.sh: the fake site is on $url (its lines go to $folder/site.log)"

# A Wayland display named relative to the player's runtime folder is still that one.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
  [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
# ProgramData would point discovery at the player's Battle.net agent; unset, it is the prefix's
# own C:\ProgramData.
env -u ProgramData \
  XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" XDG_CACHE_HOME="$folder/cache" \
  XDG_STATE_HOME="$folder/state" XDG_RUNTIME_DIR="$folder/runtime" WINEPREFIX="$folder/wine" \
  QUORVANE_SITE_URL="$url" QUORVANE_ADDONS_URL="$url/addons/manifest.json" \
  QUORVANE_UPDATE_URL="$url/api/app/update" ZELVIK_SITE_URL="$url" \
  "$build/src/desktop/quorvane" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
