#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillon with the given start-up link or fields.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
exec build/src/quillon "$@"
