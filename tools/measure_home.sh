#!/usr/bin/env bash
# Measures the desktop program from launch until its home page has painted the player's
# characters, for a player who has onboarded and signed in: the median of RUNS launches, in total
# and the part after the page's navigation start.
#   tools/measure_home.sh [--wine-prefix DIR] [--wait-text TEXT] [BUILD_DIR] [RUNS]
#     --wine-prefix DIR  the WINEPREFIX holding the game folder (the demo's); without it an empty
#                        one, so the player's own ~/.wine is never read
#     --wait-text TEXT   the text the home page must show; by default the name of the first
#                        character the program finds in the game folder
#     BUILD_DIR, RUNS    defaults: build, 5
# Needs the test build (quorvane-test-hooks, quorvane-harness, quorvane-fake-site), Xvfb, curl
# and python3. Everything runs on its own Xvfb display with fresh folders; the product site is
# the fake one on 127.0.0.1. The folders are prepared once by a harness run (onboarded, the game
# folder auto-detected, signed in through the fake site's sign-in page); each launch then starts
# the program with a driver script that logs when the text is painted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix=""
wait_text=""
while [ $# -gt 0 ]; do
  case "$1" in
    --wine-prefix) prefix="$(cd "$2" && pwd)"; shift 2 ;;
    --wait-text) wait_text="$2"; shift 2 ;;
    *) break ;;
  esac
done
build="${1:-$root/build}"
runs="${2:-5}"
program="$build/src/desktop/quorvane-test-hooks"
harness="$build/tools/harness/quorvane-harness"
site_program="$build/tools/fake_site/quorvane-fake-site"
for p in "$program" "$harness" "$site_program"; do
  [ -x "$p" ] || { echo "no program at $p (build the test targets)" >&2; exit 2; }
done
for tool in Xvfb curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d)"
mkdir -m 700 "$work/run" "$work/config" "$work/data"
[ -n "$prefix" ] || { mkdir "$work/wine"; prefix="$work/wine"; }
xvfb_pid=""
site_pid=""
app_pid=""
cleanup() {
  for pid in $app_pid ${harness_io_PID:-} $site_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 number <&5 || { echo "Xvfb did not start" >&2; exit 1; }

"$site_program" 0 >"$work/site.log" 2>&1 &
site_pid=$!
site=""
for _ in $(seq 100); do
  site="$(sed -n 's/^fake site on //p' "$work/site.log")"
  [ -n "$site" ] && break
  sleep 0.05
done
[ -n "$site" ] || { echo "the fake site did not start" >&2; exit 1; }

export DISPLAY=":$number" NO_AT_BRIDGE=1 WINEPREFIX="$prefix"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QUORVANE_SITE_URL="$site" QUORVANE_ADDONS_URL="$site/addons/manifest.json"
# The rest goes to a closed loopback port: no request may leave the machine.
export QUORVANE_UPDATE_URL=http://127.0.0.1:9 ZELVIK_SITE_URL=http://127.0.0.1:9
unset QUORVANE_TEST_PAGE_DIR QUORVANE_TEST_FOLDER_ANSWER

# The one member of a harness answer line that `pick` names (a Python expression over `ok`).
pick() { python3 -c 'import json, sys; ok = json.loads(sys.argv[1]).get("ok"); v = eval(sys.argv[2]); print("" if v is None else v)' "$1" "$2"; }
# Reads harness output lines until one starts with $1; answers it.
await_line() {
  local line
  while IFS= read -r -t 30 line <&"${harness_io[0]}"; do
    case "$line" in "$1"*) printf '%s\n' "$line"; return 0 ;; esac
  done
  echo "the harness did not answer ($1)" >&2
  return 1
}

# Preparation: the game folder found as onboarding finds it, onboarded, signed in.
coproc harness_io { "$harness" --no-background 2>"$work/harness.err"; }
send() { printf '%s\n' "$1" >&"${harness_io[1]}"; }
send '{"id":1,"cmd":"wow_detect","args":{}}'
folder="$(pick "$(await_line '{"id":1,')" 'ok[0] if ok else None')"
if [ -n "$folder" ]; then
  patch="$(python3 -c 'import json, sys; print(json.dumps({"onboarded": True, "wowPath": sys.argv[1]}))' "$folder")"
else
  patch='{"onboarded":true}'
fi
send "{\"id\":2,\"cmd\":\"update_settings\",\"args\":{\"patch\":$patch}}"
await_line '{"id":2,"ok"' >/dev/null
send '{"id":3,"cmd":"account_sign_in","args":{"battlenet":false}}'
link="$(await_line '{"shell":"open-link"')"
link="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["value"])' "$link")"
# The browser: the sign-in page, its one button, and the redirect to the program's listener.
action="$(curl -sf "$link" | sed -n 's/.*action="\([^"]*\)".*/\1/p' | head -n 1 | sed 's/&amp;/\&/g')"
callback="$(curl -sf -o /dev/null -w '%{redirect_url}' --data '' "$site$action")"
curl -sf -o /dev/null "$callback"
signed="$(await_line '{"id":3,')"
[ "$(pick "$signed" 'ok and ok.get("signedIn")')" = True ] || { echo "sign-in failed: $signed" >&2; exit 1; }
send '{"id":4,"cmd":"wow_characters","args":{}}'
characters="$(await_line '{"id":4,')"
exec {harness_io[1]}>&-
wait "$harness_io_PID" 2>/dev/null || true
if [ -z "$wait_text" ]; then
  wait_text="$(pick "$characters" '(ok.get("characters") or [{}])[0].get("name")')"
  [ -n "$wait_text" ] || {
    echo "no characters in the game folder (${folder:-none found}); give --wine-prefix or --wait-text" >&2
    exit 1
  }
fi
echo "game folder: ${folder:-none}; waiting for: $wait_text"

{
  python3 -c 'import json, sys; print("const HOME_TEXT = " + json.dumps(sys.argv[1]) + ";")' "$wait_text"
  cat "$root/tools/measure_home_driver.js"
} >"$work/driver.js"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
totals=()
pages=()
for run in $(seq "$runs"); do
  start=$(now_ms)
  QUORVANE_TEST_DRIVER="$work/driver.js" "$program" >"$work/out.log" 2>&1 &
  app_pid=$!
  painted=""
  while [ -z "$painted" ]; do
    painted="$(sed -n 's/^test: home-painted //p' "$work/out.log")"
    [ -n "$painted" ] && break
    if ! kill -0 "$app_pid" 2>/dev/null; then
      echo "the program ended early:" >&2
      cat "$work/out.log" >&2
      exit 1
    fi
    if [ $(( $(now_ms) - start )) -gt 60000 ]; then
      echo "the home page did not show \"$wait_text\" within 60 s" >&2
      exit 1
    fi
    sleep 0.05
  done
  read -r at after_start <<<"$painted"
  totals+=($(( at - start )))
  pages+=("$after_start")
  echo "run $run: $(( at - start )) ms, $after_start ms after navigation start"
  # The tray's Quit (the test build's signal), so the next launch finds no running instance.
  kill -USR1 "$app_pid"
  wait "$app_pid" || true
  app_pid=""
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "launch to home painted (median of $runs): $(median "${totals[@]}") ms"
echo "after the page's navigation start (median of $runs): $(median "${pages[@]}") ms"
