#!/usr/bin/env bash
# Fails when the page's package.json carries another version than the program's: CMake's
# project(VERSION) is the one source, and the page must be released with the same number.
set -euo pipefail
version=${1:?usage: check_page_version.sh <version> <package.json>}
package=${2:?usage: check_page_version.sh <version> <package.json>}
page=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$package")
if [[ $page != "$version" ]]; then
  echo "$package has version $page; the program is $version (project(VERSION) in CMakeLists.txt)"
  exit 1
fi
echo "page and program are both $version"
