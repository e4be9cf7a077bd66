#!/bin/sh
# Generates a SavedVariables file and compares our reader with the Lua 5.4 interpreter loading the
# same file (luasv_bench --compare): the warm parse on all processors and on one, the cold read and
# parse in a fresh process, and the whole processes side by side with their peak memory.
#   compare_lua.sh SIZE_MB [seed]          large character tables
#   compare_lua.sh --characters N [seed]   N characters of about 16 KB each
#   compare_lua.sh --shape NAME SIZE_MB [seed] [--files]
#                                          a shape of real folders: addons, strings, combatlog,
#                                          prices, sparse or large4 (see sv_shapes.h); with --files
#                                          a folder of one file per add-on, read one after another
# RUNS (default 5) sets how many runs each figure is the median of. With CHECK=1 the values both
# load are compared first (canonical.lua against luasv_bench --canonical). Build first, in Release:
#   cmake -S . -B build-luasv-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C build-luasv-rel gen_saved_variables luasv_bench
# BUILD_DIR overrides where the two executables are looked for.
set -eu
LC_ALL=C
export LC_ALL

usage() {
  echo "usage: $0 SIZE_MB [seed] | $0 --characters N [seed] | $0 --shape NAME SIZE_MB [seed] [--files]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build-luasv-rel}
gen=$build/tools/luasv_bench/gen_saved_variables
bench=$build/tools/luasv_bench/luasv_bench
for exe in "$gen" "$bench"; do
  [ -x "$exe" ] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
have_lua=1
command -v lua5.4 >/dev/null || { have_lua=0; echo "lua5.4 not found (apt-get install lua5.4): our figures only" >&2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/Zelvik.lua
if [ "$1" = "--characters" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 --characters N [seed]" >&2; exit 2; }
  "$gen" "$file" --characters "$2" "${3:-1}"
  echo "file: $2 characters (seed ${3:-1})"
elif [ "$1" = "--shape" ]; then
  [ $# -ge 3 ] || usage
  shape=$2 size=$3 seed=1 files=
  shift 3
  for arg in "$@"; do
    case $arg in
      --files) files=--files ;;
      *) seed=$arg ;;
    esac
  done
  if [ -n "$files" ]; then file=$tmp/SavedVariables; fi
  "$gen" "$file" "$size" "$seed" --shape "$shape" $files
  if [ -n "$files" ]; then
    echo "folder: $(ls "$file" | wc -l) files of the $shape shape, $size MB (seed $seed)"
  else
    echo "file: $size MB of the $shape shape (seed $seed)"
  fi
else
  "$gen" "$file" "$1" "${2:-1}"
  echo "file: $1 MB of large character tables (seed ${2:-1})"
fi
if [ "${CHECK:-0}" = 1 ] && [ $have_lua = 1 ]; then
  if [ -d "$file" ]; then
    set -- "$file"/*.lua
  else
    set -- "$file"
  fi
  ours=$("$bench" --canonical "$file" | md5sum)
  theirs=$(lua5.4 "$here/canonical.lua" "$@" | md5sum)
  if [ "$ours" = "$theirs" ]; then
    echo "same values as lua5.4 (canonical digest ${ours%% *})"
  else
    echo "the values differ from lua5.4's: $ours against $theirs" >&2
    exit 1
  fi
fi
"$bench" --compare "$file" "${RUNS:-5}"
