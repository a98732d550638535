#!/usr/bin/env bash
# install-deps.sh [run|all]: installs the Debian 12 packages that one purpose needs and skips
# what is installed, so a warm machine costs a second.
#   run   building the program and the media-server stand-in, and running them (the demo)
#   all   (the default) that and everything the tests, their real peers, the benchmarks, the
#         sanitizer and fuzz builds and the Windows cross build need
set -euo pipefail

# --- The packages, by purpose ---

# Building the program and the media-server stand-in (Lato is compiled into the program).
build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libasio-dev libspdlog-dev libfmt-dev libssl-dev zlib1g-dev libdeflate-dev
  libcurl4-openssl-dev libproxy-dev
  libxcb1-dev libxcb-xtest0-dev libxcb-record0-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-image0-dev libxcb-keysyms1-dev libxcb-shape0-dev libxcb-xkb-dev
  fonts-lato
)

# Running them: the system's CA bundle, which the program's TLS and downloads trust; and as
# scripts/demo.sh does, a private X display showing a pattern, ffprobe and ffplay for the
# recording.
run_packages=(
  ca-certificates
  xvfb x11-xserver-utils imagemagick ffmpeg
)

# What libproxy needs at run time to read GNOME's and KDE's proxy settings and to run PAC
# scripts; without them only the proxy variables (http_proxy and the like) are read.
desktop_proxy_packages=(
  libproxy1-plugin-gsettings libproxy1-plugin-kconfig libproxy1-plugin-webkit
)

# The test suite: GoogleTest, the X tools that drive and inspect a display, the TLS and socket
# helpers, the desktop-entry tools, curl and ss for the fixtures, gdb for the stack dumps.
test_packages=(
  libgtest-dev libgmock-dev
  xauth x11-utils x11-xkb-utils xdotool xclip xinput
  openssl socat iproute2 curl gdb
  desktop-file-utils xdg-utils
)

# Real peers the tests talk to: nginx with its RTMP module, squid, rtmpdump's rtmpsrv.
peer_packages=(
  nginx libnginx-mod-rtmp squid rtmpdump
)

# The benchmarks: Google Benchmark, ffmpeg's encoder libraries beside ours.
bench_packages=(
  libbenchmark-dev libavcodec-dev libavutil-dev
)

# The fuzz build (clang's libFuzzer and sanitizer runtimes).
fuzz_packages=(
  clang libclang-rt-14-dev
)

# The Windows platform layer: cross compiler, GoogleTest's sources for it, wine to run the
# tests, and Samba's ntlm_auth, through which wine offers NTLM.
windows_packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64 winbind
)

# Services that Debian starts on install and the tests don't want running (they start private
# instances): stopped and disabled when this script installed them, left alone when they were
# on the machine before.
quieted_services=(
  nginx squid winbind
)

# --- Installing ---

case ${1:-all} in
  run) wanted=("${build_packages[@]}" "${run_packages[@]}" "${desktop_proxy_packages[@]}") ;;
  all)
    wanted=("${build_packages[@]}" "${run_packages[@]}" "${desktop_proxy_packages[@]}"
            "${test_packages[@]}" "${peer_packages[@]}"
            "${bench_packages[@]}" "${fuzz_packages[@]}" "${windows_packages[@]}")
    ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# A unit or init script left by an earlier install also counts as there before: when in doubt,
# the service is not ours to stop.
service_present() {
  local unit
  for unit in /etc/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
    [ -e "$unit/$1.service" ] && return 0
  done
  [ -e "/etc/init.d/$1" ]
}

new_services=()
for svc in "${quieted_services[@]}"; do
  service_present "$svc" || new_services+=("$svc")
done

# Also when the install fails halfway: what it did install may already be running.
quiet_new_services() {
  local svc
  for svc in "${new_services[@]}"; do
    service_present "$svc" || continue
    if [ -d /run/systemd/system ]; then
      "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true
    else
      "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
      "${sudo_cmd[@]}" update-rc.d "$svc" disable >/dev/null 2>&1 || true
      "${sudo_cmd[@]}" systemctl disable "$svc" >/dev/null 2>&1 || true
    fi
  done
}
trap quiet_new_services EXIT

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
