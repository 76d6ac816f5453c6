#!/usr/bin/env bash
# Fails when a source file includes a layer above its own (or a sibling feature layer), or when
# a shared file reaches into one system's forms or picks a system with the preprocessor: the
# forms live in <layer>/linux and <layer>/macos, and CMake chooses them.
# Order, lowest first: core < platform < device < actions, clip, audio < shell < app
set -euo pipefail
src=${1:?usage: check_layers.sh <src dir>}
cd "$src"
grep -rnE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . |
  awk '
    BEGIN {
      rank["core"] = 0; rank["platform"] = 1; rank["device"] = 2
      rank["actions"] = 3; rank["clip"] = 3; rank["audio"] = 3
      rank["shell"] = 4; rank["app"] = 5
    }
    {
      split($0, at, ":"); file = substr(at[1], 3); line = at[2]
      if (!match($0, /"[^"]*"/)) next
      target = substr($0, RSTART + 1, RLENGTH - 2)
      split(file, own_parts, "/"); layer = own_parts[1]
      split(target, their_parts, "/"); included = their_parts[1]
      if (!(layer in rank) || !(included in rank)) next
      if (rank[included] > rank[layer] || (rank[included] == rank[layer] && included != layer)) {
        printf "%s:%s: layer %s includes %s from layer %s, which is not below it\n",
               file, line, layer, target, included
        failures++
      }
      if (own_parts[3] == "" && (their_parts[2] == "linux" || their_parts[2] == "macos")) {
        printf "%s:%s: a shared file includes %s; CMake chooses the system\x27s forms\n", file, line, target
        failures++
      }
    }
    END {
      if (failures) { printf "%d include(s) break the layer order\n", failures; exit 1 }
      print "layer order holds"
    }'
if grep -rnE --include='*.cpp' --include='*.hpp' \
     '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(__APPLE__|__linux__)' . |
     grep -vE '^\./[a-z]+/(linux|macos)/'; then
  echo "shared files choose a system with the preprocessor; put the forms in linux/ and macos/"
  exit 1
fi
