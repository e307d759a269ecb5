#!/usr/bin/env bash
# The editor's CPU share while it idles open on a virtual display: kelo_editor_idle run
# several times, each in its own process and display, and the median of the runs.
#   scripts/editor-idle.sh [build-dir] [runs] [seconds]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
seconds="${3:-20}"
binary="$build/bench/kelo_editor_idle"
[ -x "$binary" ] || { echo "build kelo_editor_idle first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: apt-get install xvfb xauth" >&2; exit 1; }

shares=()
for ((i = 1; i <= runs; ++i)); do
    line="$(xvfb-run -a "$binary" --seconds "$seconds")"
    echo "$line"
    shares+=("$(sed -n 's/^editor idle: \([0-9.]*\) %.*/\1/p' <<<"$line")")
done

printf '%s\n' "${shares[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median of %d runs: %.2f %% of one core\n", NR, m }'
