#!/usr/bin/env bash
# Shares a screen end to end on this machine: starts the media-server stand-in on loopback, then
# Quillon with a start-up link pointing at it (on a private Xvfb when no display is present), lets
# it share for a few seconds, and has the stand-in close the program. The stand-in's recording is
# left in a folder that ffmpeg plays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QLN_BUILD_DIR:-$root/build}
seconds=${QLN_DEMO_SECONDS:-8}
out=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The screen to share: the current display, or a private virtual one showing a test pattern.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x720x24 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
  [ -s "$out/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$out/display")"
  xsetroot -solid '#2a6f97' 2>/dev/null || true
  if /usr/bin/convert -size 640x360 gradient:yellow-red "$out/pattern.png" 2>/dev/null; then
    display -geometry +320+180 "$out/pattern.png" >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
  fi
fi

# The stand-in closes the program a few seconds after publishing starts, and ends with it.
"$build/tools/mediaserver/quillon-mediaserver" --record "$out" --once \
  --set "on publish once wait $((seconds * 1000)) call CloseApp" >"$out/mediaserver.out" 2>&1 &
pids+=($!)
server=$!
for _ in $(seq 100); do grep -q '^listening' "$out/mediaserver.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/mediaserver.out")
[ -n "$port" ] || { echo "the media-server stand-in did not start" >&2; cat "$out/mediaserver.out" >&2; exit 1; }
echo "media-server stand-in on 127.0.0.1:$port, recording into $out"

# Plain fields: host, language, port, transport, room, stream, user id, hide remote control, version.
TMPDIR="$out" "$build/src/quillon" 127.0.0.1 en "$port" rtmp demo screen 1 0 8.5.1.0 || true
echo "Quillon ended; its log: $(ls "$out"/QLN/*.log 2>/dev/null | head -1)"

# The stand-in ends with the program's connection; stop it anyway if the program never came.
for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -TERM "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
cat "$out/mediaserver.out"
shopt -s nullglob
files=("$out"/video-*.flv)
[ ${#files[@]} -gt 0 ] || { echo "no video was recorded" >&2; exit 1; }
for f in "${files[@]}"; do
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$f")
  echo "$f: $frames (codec,width,height,frames)"
done
echo "Play it with: ffplay ${files[-1]}   or decode it: ffmpeg -i ${files[-1]} frame-%03d.png"
