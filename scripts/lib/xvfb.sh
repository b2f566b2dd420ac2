# start_xvfb / stop_xvfb: a private X server on a free display, for scripts.
start_xvfb() {
  local fifo; fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local n=; read -r n <"$fifo" || true; rm -f "$fifo"
  if [ -z "$n" ]; then
    echo "Xvfb did not start (scripts/setup installs it)" >&2
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    return 1
  fi
  export DISPLAY=:$n
}
stop_xvfb() {
  [ -n "${xvfb_pid:-}" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}
