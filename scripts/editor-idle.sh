#!/usr/bin/env bash
# The editor's CPU share while it idles open on a virtual display, run several times,
# each in its own process and display, taking turns with a bare window of the same size,
# and the medians, of each and of KELO's own share (the editor less the bare window of
# the same turn).
#
#   scripts/editor-idle.sh [--host] [build-dir] [runs] [seconds]
#
# Without --host, kelo_editor_idle: the editor made in-process, in a window of the
# framework's own; the bare window is one of the framework's too. With --host,
# kelo_editor_idle_host: the built bundle through its VST3 interfaces, the view in the
# host's window and served by the host's run loop, as a DAW shows it, process called
# with empty blocks; the bare window is the host's own, empty, with the plug-in loaded.
# It also gives the medians of the process's context switches and of the run loop's
# wake-ups per second, which a machine busy with other work leaves as they are.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target=kelo_editor_idle
if [ "${1:-}" = "--host" ]; then
    target=kelo_editor_idle_host
    shift
fi
build="${1:-$root/build}"
runs="${2:-5}"
seconds="${3:-20}"
binary="$build/bench/$target"
[ -x "$binary" ] || { echo "build $target first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: apt-get install xvfb xauth" >&2; exit 1; }

editor=()
bare=()
own=()
switches=()
bareSwitches=()
wakeUps=()
bareWakeUps=()
share() { sed -n 's/^.* idle: \([0-9.]*\) %.*/\1/p' <<<"$1"; }
rate() { sed -n "s/^.* idle: .* \([0-9.]*\) $2\/s.*/\1/p" <<<"$1"; }

# One run in a display of its own, its report shown; its summary line left in $line.
measure() {
    local output
    output="$(xvfb-run -a "$binary" --seconds "$seconds" "$@" 2>/dev/null)"
    echo "$output"
    line="$(head -n1 <<<"$output")"
}

for ((i = 1; i <= runs; ++i)); do
    measure
    editor+=("$(share "$line")")
    switches+=("$(rate "$line" "context switches")")
    wakeUps+=("$(rate "$line" "wake-ups")")
    measure --bare
    bare+=("$(share "$line")")
    bareSwitches+=("$(rate "$line" "context switches")")
    bareWakeUps+=("$(rate "$line" "wake-ups")")
    own+=("$(awk -v e="${editor[-1]}" -v b="${bare[-1]}" 'BEGIN { print e - b }')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median of $runs runs of $seconds s: editor $(median "${editor[@]}") %, bare window $(median "${bare[@]}") % of one core;" \
     "KELO's own share $(median "${own[@]}") %"
if [ -n "${switches[0]}" ]; then
    echo "median context switches/s: editor $(median "${switches[@]}"), bare window $(median "${bareSwitches[@]}");" \
         "run loop wake-ups/s: editor $(median "${wakeUps[@]}"), bare window $(median "${bareWakeUps[@]}")"
fi
