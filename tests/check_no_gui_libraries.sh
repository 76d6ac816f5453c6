#!/usr/bin/env bash
# Fails when one of the given binaries loads GTK, GDK or WebKit: the unit tests of the layers
# below the shell must run without them.
set -euo pipefail
status=0
for binary in "$@"; do
  if found=$(ldd "$binary" | grep -E 'lib(gtk|gdk|webkit|javascriptcore)'); then
    echo "$binary links the GUI libraries:"
    echo "$found"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "no GUI libraries linked"
exit $status
