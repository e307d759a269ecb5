#!/usr/bin/env bash
# KELO against mda JX10 (Debian's mda-lv2), both loaded through the framework's
# plug-in hosting in one process, on the phrases of bench/Phrases.h: CPU time per
# audio second from a plain run (each synth's fastest of nine rounds), then
# instructions inside the process calls from one callgrind run per synth and phrase,
# per voice-sample (eight voices sound in held, short and dense) and per frame (idle).
# The host side of the framework's hosting is outside the counts; its own work per
# block is counted with the plug-in's.
#   scripts/side-by-side.sh [build-dir] [seconds] [block size ...]     (default: 512)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-4}"
shift $(($# > 2 ? 2 : $#))
blocks=("${@:-512}")
binary="$build/bench/kelo_side_by_side"
bundle="$(find "$build/source" -maxdepth 5 -type d -name 'TIV KELO.vst3' | head -n 1)"
[ -x "$binary" ] && [ -n "$bundle" ] || { echo "build kelo_side_by_side first" >&2; exit 1; }
[ -f /usr/lib/lv2/mda.lv2/JX10.so ] || { echo "mda JX10 missing: apt-get install mda-lv2" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for block in "${blocks[@]}"; do
    echo "== blocks of $block samples"
    "$binary" --kelo "$bundle" --seconds "$seconds" --block "$block"

    echo
    printf '%-6s %-6s %26s\n' synth phrase "instructions"
    for phrase in held short dense idle; do
        for synth in kelo jx10; do
            frames="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
                          "$binary" --kelo "$bundle" --only "$synth" --phrase "$phrase" --seconds "$seconds" \
                          --rounds 1 --block "$block" 2>/dev/null \
                      | sed -n 's/^frames measured per phrase \([0-9]*\).*/\1/p')"
            instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"
            awk -v s="$synth" -v p="$phrase" -v ir="$instructions" -v fr="$frames" 'BEGIN {
                if (p == "idle")
                    printf "%-6s %-6s %12.1f per frame\n", s, p, ir / fr
                else
                    printf "%-6s %-6s %12.1f per voice-sample\n", s, p, ir / (fr * 8)
            }'
        done
    done
    echo
done
