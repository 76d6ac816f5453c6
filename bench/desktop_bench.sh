#!/usr/bin/env bash
# Press to key and idle figures of the real program (see desktop_bench.cpp).
#   bench/desktop_bench.sh BUILD_DIR     (IDLE_SECONDS, PRESSES override the defaults 60, 500;
#                                        IDLE_SECONDS=0 measures the presses alone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
export NO_AT_BRIDGE=1
export NODE_PATH=${NODE_PATH:-$build/bench-peers/node_modules}
"$build/bench/ostrel_desktop_bench" "$build/ostrel-companion" \
  "node $root/bench/peers/fanout_server.js" "${IDLE_SECONDS:-60}" "${PRESSES:-500}"
