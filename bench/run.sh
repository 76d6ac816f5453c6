#!/usr/bin/env bash
# `make bench`: every benchmark, ours against the peers measured in the same run.
#   bench/run.sh [BUILD_DIR]
# The peers' packages live in BUILD_DIR/bench-peers (npm `ws`), never in the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/bench"
peers="$build/bench-peers"

if [[ ! -d "$peers/node_modules/ws" ]]; then
  mkdir -p "$peers"
  (cd "$peers" && npm install --no-audit --no-fund --no-save --silent ws@8 >/dev/null)
fi
export NODE_PATH="$peers/node_modules"

servers=("companion=$bench/ostrel_fanout_server" "node-ws=node $root/bench/peers/fanout_server.js")
if /usr/bin/python3 -c 'import websockets' 2>/dev/null; then
  servers+=("python-websockets=/usr/bin/python3 $root/bench/peers/fanout_server.py")
fi

echo "## The program users run: device-triggered broadcasts, layout changes, memory"
echo "(ostrel-companion with its window on a private X server; one C++ load client for all)"
"$bench/ostrel_program_fanout_bench" "$build/ostrel-companion" "${servers[@]:1}"
echo

echo "## Broadcast fan-out of the device server engine alone (bench/fanout_server.cpp: no window,"
echo "(tray, feeds or page; broadcasts made inside the process; one C++ load client for all)"
"$bench/ostrel_fanout_bench" "${servers[@]}"
echo

echo "## Idle, press to key"
bash "$root/bench/desktop_bench.sh" "$build"
echo

echo "## Typing into the window: keystroke to paint, every character in its field"
NO_AT_BRIDGE=1 "$bench/ostrel_typing_bench" "$build/ostrel-companion"
echo

echo "## At rest with no device, each process apart (window shown; started hidden)"
NO_AT_BRIDGE=1 "$bench/ostrel_footprint_bench" "$build/ostrel-companion" "${IDLE_SECONDS:-60}"
echo

echo "## Connection storm: 2,000 devices at once, then dropped (with the tray)"
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  "$bench/ostrel_connection_storm" --companion "$build/ostrel-companion" --count 2000
echo

echo "## Accent changes from one device: a 1 MB layout, slow readers, a reading device"
"$bench/ostrel_accent_floods" --companion "$build/ostrel-companion" --scale "${FLOOD_SCALE:-1}"
echo "## Floods of many connections from one host, each within the bounds of one session"
"$bench/ostrel_session_floods" --companion "$build/ostrel-companion"
echo

echo "## Large messages kept unfinished by many connections of one host or of eight, beside a phone"
"$bench/ostrel_dripping_floods" --companion "$build/ostrel-companion"
echo

echo "## Blob endpoint: large downloads and uploads"
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  "$bench/ostrel_blob_bench" --node-peer "$root/bench/peers/blob_server.js"
echo

echo "## Audio streaming: Opus encode, capture to wire, several phones, idle"
"$bench/ostrel_audio_bench" --seconds "${AUDIO_SECONDS:-60}"
echo

echo "## Reading device frames, layouts and press checks (Google Benchmark)"
"$bench/ostrel_bench" --benchmark_min_time=0.2
