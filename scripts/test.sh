#!/usr/bin/env bash
# Installs what is missing (also all that the tests, their real peers, the benchmarks and the
# other builds need beyond the run command's packages), builds every target, and runs every test
# twice: a plain build, then a build with AddressSanitizer and UndefinedBehaviorSanitizer; the
# Windows platform layer's tests run once, cross-built and under wine; the areas where threads
# meet run a third time, under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh

# QLN_JOBS bounds the build and test parallelism on a machine shared with other builds.
jobs=${QLN_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# The run command may have set this folder up without the tests and benchmarks.
scripts/build.sh build -DQLN_BUILD_TESTS=ON -DQLN_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The Windows platform layer, cross-built with mingw-w64 and run under wine on a private Xvfb.
scripts/build.sh build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DQLN_PLATFORM_LAYER_ONLY=ON
ctest --test-dir build-win --output-on-failure -j "$jobs" --timeout 300

scripts/build.sh build-asan -DQLN_SANITIZE=ON -DQLN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE no-sanitizer

# ThreadSanitizer, with g++ like the plain build (Debian's clang 14 lacks C++20 features we use).
# A report fails the test that saw it, and a program that a test starts (the e2e tests run the
# real quillon) ends with a failure status at its first report; tests/tsan.supp holds what
# system libraries report. Every area with threads runs; left out, being single-threaded:
# settings (links, their encryption, the parameter download), rtmpcore (the RTMP codecs and the
# handshake's arithmetic) and fuzz (the decoders on their corpus).
scripts/build.sh build-tsan -DQLN_TSAN=ON -DQLN_BUILD_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 \
  -LE '^(settings|rtmpcore|fuzz)$'

# A short libFuzzer run of the RTMP decoders, with clang (the fuzz target alone is built).
if command -v clang++ >/dev/null; then
  cmake -S "$root" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQLN_BUILD_BENCH=OFF \
    -DQLN_FUZZ_TARGET=ON >/dev/null
  cmake --build build-fuzz --target rtmp_decode_fuzz
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/* "$corpus"/
  if ! build-fuzz/tests/fuzz/rtmp_decode_fuzz -max_total_time=30 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/ "$corpus" >build-fuzz/fuzz.log 2>&1; then
    cat build-fuzz/fuzz.log
    exit 1
  fi
  tail -n 1 build-fuzz/fuzz.log
  rm -rf "$corpus"
fi
