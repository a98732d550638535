#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillon with the given start-up link or fields.
# Without arguments it shares this machine's screen (or a private virtual one) with the
# media-server stand-in on loopback and leaves a recording (scripts/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
[ $# -eq 0 ] && exec scripts/demo.sh
exec build/src/quillon "$@"
