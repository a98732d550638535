#!/usr/bin/env bash
# Renders every window of the program (the warning boxes, the toolbar and its pop-ups) in each
# of the four languages to PNG files, on a private Xvfb with Qt's real X11 platform, and prints
# the folder. A developer's tool: look at every picture after changing a window.
#   scripts/ui-gallery.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/quillon-ui-gallery-XXXXXX")}
mkdir -p "$out"

export CMAKE_BUILD_PARALLEL_LEVEL=${QLN_JOBS:-$(nproc)}
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillon-ui-gallery >/dev/null

# A private display: Xvfb picks a free number and writes it to the descriptor.
work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

# No desktop bus on a private display: an address that leads nowhere keeps Qt from looking.
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work TMPDIR=$work \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus \
  build/tools/uigallery/quillon-ui-gallery "$out"
echo "$out"
