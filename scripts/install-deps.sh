#!/usr/bin/env bash
# Installs every Debian package the companion needs to build, run and test,
# then the page's npm packages. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential clang-16 cmake ninja-build ccache pkg-config clang-format
  libboost1.81-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libopus-dev libpulse-dev libx11-dev libxtst-dev libxdamage-dev libxkbcommon-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbrotli-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev
  # run and test
  xvfb xauth x11-utils x11-xkb-utils dbus dbus-x11 pulseaudio pulseaudio-utils sox xclip
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # sounds (gst-play-1.0, to PulseAudio, AAC/M4A/WMA), opening things, display sleep
  gstreamer1.0-plugins-base-apps gstreamer1.0-pulseaudio gstreamer1.0-libav
  xdg-utils libglib2.0-bin x11-xserver-utils
  # a real MPRIS player for the media-key tests (mpv with its MPRIS plugin) and a client of it
  mpv mpv-mpris playerctl
  chromium nodejs npm procps iproute2
  minisign openssl python3
  # sanitizer and libFuzzer runtimes (the sanitizer builds, `make fuzz`), and the symbolizer
  # that names functions and lines in their reports
  libclang-rt-16-dev llvm
  # benchmarks (`make bench`): the key-press peer, the Python peer, the load under stress,
  # the Opus encoder peer
  xdotool python3-websockets stress-ng opus-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# nodejs/npm may come from outside Debian's packages on some machines: a working node counts.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$root/ui/package.json" ]]; then
  stamp="$root/ui/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$root/ui/package-lock.json" -nt "$stamp" ]]; then
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
