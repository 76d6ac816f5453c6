#!/usr/bin/env bash
# Builds the page when its build is missing or older than its sources, then runs the
# browser tests against it.
set -euo pipefail
ui=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f "$ui/dist/index.html" ]] || [[ -n "$(find "$ui/src" "$ui/index.html" "$ui/public" "$ui/package-lock.json" -newer "$ui/dist/index.html" -print -quit)" ]]; then
  npm --prefix "$ui" run build
fi
npm --prefix "$ui" run test:browser
