#!/usr/bin/env bash
# Debian's own check of the package: no error and no warning from lintian. Its exit
# status is the verdict, so a lintian that fails to run, or a missing package, fails too.
#   lintian.sh DIST
set -euo pipefail
dist="$1"

command -v lintian > /dev/null || { echo "lintian: not installed (bash scripts/setup.sh --tests)" >&2; exit 1; }

shopt -s nullglob
deb=("$dist"/tiv-kelo_*.deb)
if [ "${#deb[@]}" -ne 1 ]; then
    echo "lintian: expected one package in $dist, found ${#deb[@]}" >&2
    exit 1
fi

echo "lintian: ${deb[0]##*/}"
status=0
lintian --fail-on error,warning --tag-display-limit 0 "${deb[0]}" || status=$?
if [ "$status" -ne 0 ]; then
    echo "lintian: exited $status: the package has errors or warnings, or lintian could not check it" >&2
    exit 1
fi
echo "lintian: clean"
