#!/usr/bin/env bash
# Debian's own check of the package: no error and no warning from lintian.
#   lintian.sh DIST
set -euo pipefail
dist="$1"

command -v lintian > /dev/null || { echo "lintian: not installed (bash scripts/setup.sh --tests)" >&2; exit 1; }

deb=("$dist"/tiv-kelo_*.deb)
report="$(lintian --tag-display-limit 0 "${deb[0]}" 2> /dev/null || true)"
echo "lintian: ${deb[0]##*/}"
[ -z "$report" ] || echo "$report"

if grep -q '^[EW]: ' <<< "$report"; then
    echo "lintian: the package has errors or warnings" >&2
    exit 1
fi
echo "lintian: clean"
