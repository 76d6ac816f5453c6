#!/usr/bin/env bash
# Fails when a source file includes a layer above its own (or a sibling feature layer), or when
# a shared platform file reaches into one system's forms: those are chosen in CMake.
# Order, lowest first: core < platform < device < actions, clip, audio < shell < app
set -euo pipefail
src=${1:?usage: check_layers.sh <src dir>}

rank() {
  case $1 in
    core) echo 0 ;;
    platform) echo 1 ;;
    device) echo 2 ;;
    actions | clip | audio) echo 3 ;;
    shell) echo 4 ;;
    app) echo 5 ;;
    *) echo -1 ;;
  esac
}

failures=0
while IFS= read -r file; do
  relative=${file#"$src"/}
  layer=${relative%%/*}
  own=$(rank "$layer")
  [[ $own -ge 0 ]] || continue
  while IFS=: read -r line target; do
    included=${target%%/*}
    theirs=$(rank "$included")
    [[ $theirs -ge 0 ]] || continue
    if [[ $theirs -gt $own || ($theirs -eq $own && $included != "$layer") ]]; then
      echo "$relative:$line: layer $layer includes $target from layer $included, which is not below it"
      failures=$((failures + 1))
    fi
    if [[ $layer == platform && $relative != platform/*/* && $target == platform/*/* ]]; then
      echo "$relative:$line: a shared platform file includes $target; choose it in CMake"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/' || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)

if [[ $failures -gt 0 ]]; then
  echo "$failures include(s) break the layer order" >&2
  exit 1
fi
echo "layer order holds"
