#!/usr/bin/env bash
# The editor's CPU share while it idles open on a virtual display: kelo_editor_idle run
# several times, each in its own process and display, taking turns with a bare window
# of the same size (what any of the framework's windows costs there), and the medians,
# of each and of KELO's own share (the editor less the bare window of the same turn).
#   scripts/editor-idle.sh [build-dir] [runs] [seconds]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
seconds="${3:-20}"
binary="$build/bench/kelo_editor_idle"
[ -x "$binary" ] || { echo "build kelo_editor_idle first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: apt-get install xvfb xauth" >&2; exit 1; }

editor=()
bare=()
own=()
share() { sed -n 's/^.* idle: \([0-9.]*\) %.*/\1/p' <<<"$1"; }

for ((i = 1; i <= runs; ++i)); do
    line="$(xvfb-run -a "$binary" --seconds "$seconds")"
    echo "$line"
    editor+=("$(share "$line")")
    line="$(xvfb-run -a "$binary" --seconds "$seconds" --bare)"
    echo "$line"
    bare+=("$(share "$line")")
    own+=("$(awk -v e="${editor[-1]}" -v b="${bare[-1]}" 'BEGIN { print e - b }')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median of $runs runs: editor $(median "${editor[@]}") %, bare window $(median "${bare[@]}") % of one core;" \
     "KELO's own share $(median "${own[@]}") %"
