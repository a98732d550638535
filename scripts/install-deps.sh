#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and the real-peer fixtures need.
# Idempotent: packages already installed are skipped, so a warm machine costs a second.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins
  libasio-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libxcb1-dev libxcb-xtest0-dev libxcb-record0-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-image0-dev libxcb-keysyms1-dev libxcb-shape0-dev libxcb-xkb-dev libgtest-dev libgmock-dev
  libbenchmark-dev libdeflate-dev libavcodec-dev libavutil-dev
  xvfb xauth x11-xserver-utils x11-utils xdotool imagemagick ffmpeg nginx libnginx-mod-rtmp squid
  rtmpdump fonts-lato clang libclang-rt-14-dev iproute2 openssl socat xclip libproxy-dev
  desktop-file-utils xdg-utils
  # What libproxy needs at run time to read GNOME's and KDE's proxy settings and to run PAC scripts.
  libproxy1-plugin-gsettings libproxy1-plugin-kconfig libproxy1-plugin-webkit
  # The Windows platform layer: cross compiler, GoogleTest's sources for it, wine to run the
  # tests, and Samba's ntlm_auth, through which wine offers NTLM.
  mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64 winbind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Debian starts these daemons on install; our tests run their own private instances.
for svc in nginx squid winbind; do
  "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
done
