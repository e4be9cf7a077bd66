#!/bin/sh
# Generates a SavedVariables file and compares our reader with the Lua 5.4 interpreter loading the
# same file (luasv_bench --compare): the warm parse on all processors and on one, the cold read and
# parse in a fresh process, and the whole processes side by side with their peak memory.
#   compare_lua.sh SIZE_MB [seed]          large character tables
#   compare_lua.sh --characters N [seed]   N characters of about 16 KB each
# RUNS (default 5) sets how many runs each figure is the median of. Build first, in Release:
#   cmake -S . -B build-luasv-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C build-luasv-rel gen_saved_variables luasv_bench
# BUILD_DIR overrides where the two executables are looked for.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 SIZE_MB [seed] | $0 --characters N [seed]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build-luasv-rel}
gen=$build/tools/luasv_bench/gen_saved_variables
bench=$build/tools/luasv_bench/luasv_bench
for exe in "$gen" "$bench"; do
  [ -x "$exe" ] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
command -v lua5.4 >/dev/null || echo "lua5.4 not found (apt-get install lua5.4): our figures only" >&2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/Zelvik.lua
if [ "$1" = "--characters" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 --characters N [seed]" >&2; exit 2; }
  "$gen" "$file" --characters "$2" "${3:-1}"
  echo "file: $2 characters (seed ${3:-1})"
else
  "$gen" "$file" "$1" "${2:-1}"
  echo "file: $1 MB of large character tables (seed ${2:-1})"
fi
"$bench" --compare "$file" "${RUNS:-5}"
