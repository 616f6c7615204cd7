#!/usr/bin/env bash
# Fails when a C/C++ file includes a layer it may not (docs/ARCHITECTURE.md has the table).
# Every `#include "dir/..."` of a tracked file is checked against the row of the file's top
# folder; a folder may always include itself, and system headers (<...>) are not checked.
# Usage: tools/check_layers.sh [ROOT]   (exit 1 and one line per violation when any)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The layer table: folder, then what it may include besides itself (a folder, or one
# header of a folder).
LAYERS='
platform
calendar   platform
cp290      platform
hubwire    platform cp290
ui         platform
settings   platform calendar
compiler   platform calendar cp290
chart      platform calendar cp290/tables.h
driver     platform calendar cp290 hubwire ui settings compiler chart
retrace    platform calendar cp290 hubwire ui settings
timetest   platform calendar cp290 hubwire ui settings
clockshift platform calendar cp290 hubwire ui settings
kestreld   platform calendar cp290 hubwire settings chart
cp290sim   platform cp290/tables.h
tests      platform
tools      platform
'

git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h' '*.h.in' |
  xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -v layers="$LAYERS" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) {
        if (split(rows[i], f, " ") == 0) continue
        layer[f[1]] = 1
        for (j = 2; j in f; j++) allowed[f[1], f[j]] = 1
      }
    }
    {
      file = substr($0, 1, index($0, ":") - 1)
      match($0, /"[^"]*"/)
      header = substr($0, RSTART + 1, RLENGTH - 2)
      split(file, fp, "/")
      if (index(header, "/") == 0) next  # beside the file
      split(header, hp, "/")
      from = fp[1]
      to = hp[1]
      if (from == to || !(to in layer)) next
      if ((from, to) in allowed || (from, header) in allowed) next
      printf "%s includes %s: %s may not include %s/\n", file, header, from, to
      bad = 1
    }
    END { exit bad }'
