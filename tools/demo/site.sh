# Sourced by tools/run.sh: starts the demo's fake site in the background.
#   start_demo_site SITE_EXECUTABLE FOLDER
# sets site_pid and url, logs to FOLDER/site.log, and exits the shell when the site cannot start.
# The saved sign-in names the site's address, so the site takes the port it had last time
# (FOLDER/site-port) when that port is free; otherwise a new one, and the player signs in again.

# Starts the site on port $3 (0: any free one); fails when it does not come up.
demo_site_on() {
  # Emptied here, not only by the background start's redirection: that one may come after the loop
  # below has read the address an earlier site left in the log.
  : >"$2/site.log"
  "$1" --demo "$3" >"$2/site.log" 2>&1 &
  site_pid=$!
  url=""
  for _ in $(seq 1 200); do
    url="$(sed -n 's|^fake site on \(http://127\.0\.0\.1:[0-9][0-9]*\)$|\1|p' "$2/site.log")"
    [ -n "$url" ] && return 0
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=""
  return 1
}

start_demo_site() {
  local port
  port="$(cat "$2/site-port" 2>/dev/null || true)"
  case "$port" in
    "" | *[!0-9]*) port=0 ;;
  esac
  if ! demo_site_on "$1" "$2" "$port"; then
    if [ "$port" = 0 ] || ! demo_site_on "$1" "$2" 0; then
      cat "$2/site.log" >&2
      echo "run.sh: the fake site did not start" >&2
      exit 1
    fi
    echo "run.sh: port $port is taken, so the fake site has a new address and the demo asks to sign in again"
  fi
  echo "${url##*:}" >"$2/site-port"
}
