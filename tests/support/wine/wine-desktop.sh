#!/usr/bin/env bash
# A private Windows desktop for the tests of the Windows platform layer.
#
#   wine-desktop.sh start DIR       prefix ready, private Xvfb with two monitors, wineserver up
#   wine-desktop.sh stop DIR        ends what start began
#   wine-desktop.sh run DIR EXE...  runs a Windows program there (the cross build's emulator)
#
# DIR keeps the wine prefix (its first start takes several seconds, so it is made once per
# build folder), the display number and the Xvfb's process id. Without a started desktop, run
# still works for programs that need no display.
set -euo pipefail

cmd=${1:?usage: wine-desktop.sh start|stop|run DIR [EXE ARGS...]}
dir=${2:?missing state folder}
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# Wine's own errors stay on: they are all a run that fails inside wine has to tell.
export WINEPREFIX=$dir/prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all,err+all}
# No Mono or Gecko: nothing here needs them, and a prefix without them would offer to download.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The desktop: 1920x1080 split into a primary monitor of 1280 pixels and a second one of 640 to
# its right, so that the primary's size and the whole desktop's differ.
readonly screen=1920x1080x24
readonly monitors=("PRIMARY 1280/338x1080/286+0+0 screen" "SECOND 640/169x1080/286+1280+0 none")
# A watchdog: a desktop whose stop never ran ends by itself.
readonly xvfb_lifetime=3600
# How long wineserver waits after its last client before it ends.
readonly wineserver_linger=120

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return; fi
  done
  echo "wine-desktop.sh: none of $* found (Debian: wine64)" >&2
  exit 1
}
wine=$(find_tool wine64 wine)
wineserver=$(find_tool wineserver64 wineserver)

# Settings of wine's X11 driver: Xvfb has one RandR output, so its monitors reach wine through
# Xinerama only; and with no window manager on the display, windows that wine leaves unmanaged
# appear and vanish at once instead of after waiting for one.
readonly x11_settings=("UseXRandR N" "Managed N")
# Changes when the prefix's set-up above changes, so that an older prefix is made again.
readonly prefix_stamp="qln-prefix-2"

# Makes the prefix once; concurrent callers wait for the first.
ensure_prefix() {
  (
    flock 9
    [ "$(cat "$WINEPREFIX/.qln-ready" 2>/dev/null)" = "$prefix_stamp" ] && exit 0
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    local setting
    {
      env -u DISPLAY "$wine" wineboot --init
      for setting in "${x11_settings[@]}"; do
        # shellcheck disable=SC2086
        set -- $setting
        env -u DISPLAY "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v "$1" /t REG_SZ /d "$2" /f
      done
      "$wineserver" -w
    } </dev/null >"$dir/wineboot.log" 2>&1
    echo "$prefix_stamp" >"$WINEPREFIX/.qln-ready"
  ) 9>"$dir/prefix.lock"
}

stop_desktop() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" >/dev/null 2>&1 || true
    rm -f "$dir/xvfb.pid"
  fi
  rm -f "$dir/display"
}

start_desktop() {
  stop_desktop
  ensure_prefix
  rm -f "$dir/display.new"
  timeout "$xvfb_lifetime" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" \
    3>"$dir/display.new" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  local waited=0
  until [ -s "$dir/display.new" ]; do
    if [ $waited -ge 200 ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      stop_desktop
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  export DISPLAY=:$(tr -d '[:space:]' <"$dir/display.new")
  local m
  for m in "${monitors[@]}"; do
    # shellcheck disable=SC2086
    xrandr --setmonitor $m
  done
  echo "${DISPLAY#:}" >"$dir/display"
  # One long-lived wineserver with wine's own services started: every test then starts in a
  # fraction of a second. They keep no descriptor of the caller's (ctest waits for those).
  "$wineserver" -p"$wineserver_linger" </dev/null >"$dir/wineserver.log" 2>&1
  "$wine" reg query 'HKCU\Software\Wine\X11 Driver' </dev/null >>"$dir/wineserver.log" 2>&1
  echo "Windows desktop on display $DISPLAY, prefix $WINEPREFIX"
}

case $cmd in
  start) start_desktop ;;
  stop) stop_desktop ;;
  run)
    ensure_prefix
    if [ -f "$dir/display" ]; then export DISPLAY=:$(cat "$dir/display"); else unset DISPLAY; fi
    # Wine once ended a run at once and silently before the program started (under a full
    # parallel test run; never reproduced). A test program always writes its first line, so a
    # run that failed without writing anything failed in wine, and is made once more.
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    for attempt in 1 2; do
      status=0
      "$wine" "$@" >"$out" || status=$?
      if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
        cat "$out"
        exit "$status"
      fi
      echo "wine-desktop.sh: wine ended with status $status before the program wrote anything;" \
        "running it once more" >&2
    done
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
