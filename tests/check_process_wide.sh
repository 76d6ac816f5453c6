#!/usr/bin/env bash
# The process-wide objects are listed in one place, src/core/process_wide.hpp: fails when a
# file defines one without being listed there, or is listed without defining one.
set -euo pipefail
src=${1:?usage: check_process_wide.sh <src dir>}
cd "$src"
defined=$(grep -rlE --include='*.cpp' --include='*.hpp' 'ProcessWide<' . |
            sed 's|^\./||' | grep -v '^core/process_wide\.hpp$' | sort -u)
listed=$(grep -oE '^// [a-z]+/[a-z_/]+\.(cpp|hpp)(, [a-z]+/[a-z_/]+\.(cpp|hpp))*' core/process_wide.hpp |
           sed 's|^// ||' | tr ',' '\n' | sed 's/^ *//' | sort -u)
if [[ $defined != "$listed" ]]; then
  echo "process-wide objects and their list in core/process_wide.hpp differ:"
  diff <(echo "$listed") <(echo "$defined") | sed -n 's/^</  listed, defines none:/p; s/^>/  defines one, not listed:/p'
  exit 1
fi
echo "$(echo "$defined" | wc -l) files define process-wide objects, all listed"
