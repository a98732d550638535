#!/usr/bin/env bash
# Installs what building and running need, builds the program and the media-server stand-in,
# and starts Quillon with the given start-up link or fields. Without arguments it shares this
# machine's screen (or a private virtual one) with the media-server stand-in on loopback and
# leaves a recording (scripts/demo.sh). The tests and their tools are the test command's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh run
# A new build folder leaves the tests and benchmarks out (their libraries may be missing); one
# set up before keeps its choice, so that the test command's build keeps its tests.
options=()
[ -f build/CMakeCache.txt ] || options=(-DQLN_BUILD_TESTS=OFF -DQLN_BUILD_BENCH=OFF)
scripts/build.sh build "${options[@]}" -- quillon quillon-mediaserver
[ $# -eq 0 ] && exec scripts/demo.sh
exec build/src/quillon "$@"
