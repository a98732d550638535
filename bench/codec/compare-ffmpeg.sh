#!/usr/bin/env bash
# Our Screen Video v2 encoder beside ffmpeg's own (-c:v flashsv2 -q:v 1: lossless 24-bit, one
# thread) on the same 1920x1080 pictures: ms/frame and bytes/frame of key frames and of inter
# frames with one small changed region, and whether both streams decode to the source pictures.
#
# usage: bench/codec/compare-ffmpeg.sh [BUILD_DIR]    (default: build; configured and built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
"$root/scripts/build.sh" "$build" -DQLN_BUILD_BENCH=ON -DQLN_BUILD_TESTS=ON
bench=$build/bench/codec/codec_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key_frames=10     # ffmpeg frames timed per key-frame run
inter_frames=40   # ffmpeg frames timed per inter-frame run
flv_tag_overhead=15  # FLV tag header (11) and back pointer (4): not part of the video body

"$bench" --write-frames "$work"
echo "== our encoder (google benchmark) =="
"$bench" --benchmark_min_time=1 --benchmark_out="$work/ours.csv" --benchmark_out_format=csv

# ffmpeg_us INPUT FRAMES GOP OUT: wall time of one ffmpeg run in microseconds.
ffmpeg_us() {
  local start end
  start=$(date +%s%N)
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgr24 -s 1920x1080 -stream_loop -1 -i "$1" \
    -frames:v "$2" -c:v flashsv2 -q:v 1 -g "$3" -y "$4"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# ffmpeg_rate INPUT FRAMES GOP: "ms/frame bytes/frame", from the difference between a run of one
# frame and a run of FRAMES + 1, so start-up and the first key frame cancel out.
ffmpeg_rate() {
  local t1 tn s1 sn
  t1=$(ffmpeg_us "$1" 1 "$3" "$work/one.flv")
  tn=$(ffmpeg_us "$1" $(($2 + 1)) "$3" "$work/many.flv")
  s1=$(stat -c %s "$work/one.flv")
  sn=$(stat -c %s "$work/many.flv")
  awk -v t1="$t1" -v tn="$tn" -v s1="$s1" -v sn="$sn" -v n="$2" -v o="$flv_tag_overhead" \
    'BEGIN { printf "%.2f %.0f", (tn - t1) / n / 1000, (sn - s1) / n - o }'
}

# ours NAME: "ms/frame bytes/frame" of one of our benchmarks.
ours() {
  awk -F, -v name="\"$1/real_time\"" '$1 == name { printf "%.2f %.0f", $3, $NF }' "$work/ours.csv"
}

same_pictures() {
  if ffmpeg -nostdin -v error -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - |
    cmp -s - "$2"; then echo yes; else echo NO; fi
}

echo
echo "== ours beside ffmpeg flashsv2 -q:v 1, 1920x1080 =="
printf '%-6s %-6s %-6s %12s %12s %12s %12s %8s %s\n' content kind bits "ours ms" "ours bytes" \
  "ffmpeg ms" "ffmpeg bytes" "rate x" "same pictures (ours/ffmpeg)"
for content in text photo noise; do
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgr24 -s 1920x1080 -i "$work/$content-ab.bgr24" \
    -c:v flashsv2 -q:v 1 -g 100000 -y "$work/ffmpeg-ab.flv"
  same="$(same_pictures "$work/$content-ab.flv" "$work/$content-ab.bgr24")/$(same_pictures \
    "$work/ffmpeg-ab.flv" "$work/$content-ab.bgr24")"
  read -r fk_ms fk_bytes <<<"$(ffmpeg_rate "$work/$content.bgr24" $key_frames 1)"
  read -r fi_ms fi_bytes <<<"$(ffmpeg_rate "$work/$content-ab.bgr24" $inter_frames 100000)"
  for kind in key inter; do
    for bits in 15 24; do
      read -r o_ms o_bytes <<<"$(ours "$kind/$content/${bits}bit")"
      if [ "$bits" = 24 ]; then
        if [ "$kind" = key ]; then f_ms=$fk_ms f_bytes=$fk_bytes; else f_ms=$fi_ms f_bytes=$fi_bytes; fi
        ratio=$(awk -v f="$f_ms" -v o="$o_ms" 'BEGIN { printf "%.1f", f / o }')
        printf '%-6s %-6s %-6s %12s %12s %12s %12s %8s %s\n' "$content" $kind $bits "$o_ms" \
          "$o_bytes" "$f_ms" "$f_bytes" "$ratio" "$same"
      else
        printf '%-6s %-6s %-6s %12s %12s %12s %12s %8s\n' "$content" $kind $bits "$o_ms" "$o_bytes" - - -
      fi
    done
  done
done
