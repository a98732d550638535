#!/usr/bin/env bash
# build.sh BUILD_DIR [extra cmake arguments...] [-- TARGET...]: configure (once) and build with
# Ninja; every target, or only the ones named after "--" (and what they need).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
configure=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
  configure+=("$1"); shift
done
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
build=(cmake --build "$dir")
[ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
"${build[@]}"
