#!/usr/bin/env bash
# Builds the desktop page into ui/dist when the build is missing or older than its sources;
# the program embeds ui/dist.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
[[ -f "$ui/package.json" ]] || exit 0
if [[ ! -f "$ui/dist/index.html" ]] || [[ -n "$(find "$ui/src" "$ui/index.html" "$ui/public" \
      "$ui/package-lock.json" "$ui/vite.config.ts" "$ui/scripts" -newer "$ui/dist/index.html" -print -quit 2>/dev/null)" ]]; then
  npm --prefix "$ui" run build
fi
