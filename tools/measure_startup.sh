#!/usr/bin/env bash
# Measures the desktop program: the time from launch until its main window is mapped on the
# screen, and the resident memory of the whole process tree (the program and its WebKit
# processes) after it has sat idle for a while.
#   tools/measure_startup.sh [BUILD_DIR] [IDLE_SECONDS]     (defaults: build, 60)
# Runs on its own Xvfb display with fresh data and configuration folders; needs Xvfb and
# xwininfo (x11-utils). The program is started fresh, so nothing else may be running under the
# same XDG_RUNTIME_DIR (a private one is made here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
idle="${2:-60}"
program="$build/src/desktop/quorvane"
[ -x "$program" ] || { echo "no program at $program (build the target quorvane)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
command -v xwininfo >/dev/null || { echo "xwininfo is not installed (x11-utils)" >&2; exit 2; }

work="$(mktemp -d)"
mkdir -m 700 "$work/run"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 number <&5 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
# No request may leave the machine: every site address points at a closed loopback port.
export QUORVANE_SITE_URL=http://127.0.0.1:9 QUORVANE_UPDATE_URL=http://127.0.0.1:9
export QUORVANE_ADDONS_URL=http://127.0.0.1:9 ZELVIK_SITE_URL=http://127.0.0.1:9

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start=$(now_ms)
XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  NO_AT_BRIDGE=1 "$program" >"$work/out.log" 2>&1 &
app_pid=$!
shown=""
while [ -z "$shown" ]; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "the program ended early:" >&2
    cat "$work/out.log" >&2
    exit 1
  fi
  if xwininfo -name Quorvane 2>/dev/null | grep -q "Map State: IsViewable"; then
    shown=$(now_ms)
  else
    sleep 0.01
  fi
  if [ $(( $(now_ms) - start )) -gt 60000 ]; then
    echo "the main window did not appear within 60 s" >&2
    exit 1
  fi
done
echo "main window shown after: $(( shown - start )) ms"

sleep "$idle"

# Every process whose parent chain leads to the program.
tree="$app_pid"
changed=1
while [ "$changed" = 1 ]; do
  changed=0
  for stat in /proc/[0-9]*/stat; do
    pid="${stat#/proc/}"
    pid="${pid%/stat}"
    ppid="$(awk '{ sub(/^.*\) /, ""); print $2 }' "$stat" 2>/dev/null || true)"
    [ -n "$ppid" ] || continue
    case " $tree " in *" $pid "*) continue ;; esac
    case " $tree " in *" $ppid "*) tree="$tree $pid"; changed=1 ;; esac
  done
done
total=0
for pid in $tree; do
  rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)"
  name="$(cat "/proc/$pid/comm" 2>/dev/null || true)"
  [ -n "$rss" ] || continue
  printf '  %-24s pid %-8s %8s KiB\n' "$name" "$pid" "$rss"
  total=$(( total + rss ))
done
echo "resident memory of the process tree after ${idle} s idle: $total KiB ($(( total / 1024 )) MiB)"
