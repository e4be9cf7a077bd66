#!/bin/sh
# Generates a SavedVariables file of SIZE_MB megabytes and compares our reader with the Lua 5.4
# interpreter loading the same file: time and peak memory of each whole process, plus our
# parse-only figures. Build first, in Release:
#   cmake -S . -B build-luasv-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C build-luasv-rel gen_saved_variables luasv_bench
# BUILD_DIR overrides where the two executables are looked for.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 SIZE_MB [seed]" >&2
  exit 2
fi
size_mb=$1
seed=${2:-1}
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build-luasv-rel}
gen=$build/tools/luasv_bench/gen_saved_variables
bench=$build/tools/luasv_bench/luasv_bench
for exe in "$gen" "$bench"; do
  [ -x "$exe" ] || { echo "missing $exe (build it first)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/Zelvik.lua
"$gen" "$file" "$size_mb" "$seed"

# Whole process: elapsed seconds and maximum resident set in MB, from GNU time's verbose report.
measure() {
  /usr/bin/time -v "$@" >"$tmp/out" 2>"$tmp/time" || { cat "$tmp/out" "$tmp/time" >&2; exit 1; }
  elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time" |
    awk '{ printf "%.1f", $1 / 1024 }')
}

echo "file: $(du -m "$file" | cut -f1) MB (seed $seed)"
echo
echo "our reader, parse only (median of 5 runs):"
"$bench" "$file" 5 | tee "$tmp/parse" | sed 's/^/  /'
echo
measure "$bench" "$file" 0
ours_elapsed=$elapsed
ours_rss=$rss
measure lua5.4 -e "dofile(\"$file\")"
lua_elapsed=$elapsed
lua_rss=$rss

printf '\n%-34s %12s %14s\n' "whole process (read, parse)" "elapsed s" "peak RSS MB"
printf '%-34s %12s %14s\n' "luasv_bench FILE 0" "$ours_elapsed" "$ours_rss"
printf '%-34s %12s %14s\n' "lua5.4 -e 'dofile(FILE)'" "$lua_elapsed" "$lua_rss"

# How many times faster the parse is than the interpreter's whole load, on all threads and on one.
echo
sed -n 's/^parse, \([^:]*\): median \([0-9.]*\) s.*/\1 \2/p' "$tmp/parse" |
  while read -r how _ median; do
    awk -v h="$how" -v m="$median" -v l="$lua_elapsed" \
      'BEGIN { printf "parse on %s thread(s) vs lua5.4 load: %.1fx faster\n", h, l / m }'
  done
