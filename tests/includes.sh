#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the program's files include one another in a circle. A file and
# its header are one node: a.cpp including b.h and b.cpp including a.h is a
# circle.
#   tests/includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"
edges=$(
    for file in swap/*.cpp swap/*.h shell/*.cpp shell/*.h helper/*.cpp; do
        from=$(basename "${file%.*}")
        sed -n 's/^#include "\(.*\)\.h"$/\1/p' "$file" | while read -r to; do
            [ "$to" = "$from" ] || echo "$from $to"
        done
    done
)
if ! out=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$out" ]; then
    echo "files include one another in a circle:" >&2
    echo "$out" >&2
    exit 1
fi
echo "no circle among $(wc -l <<<"$edges") includes"
