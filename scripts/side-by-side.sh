#!/usr/bin/env bash
# KELO against mda JX10 (Debian's mda-lv2), both loaded through the framework's
# plug-in hosting in one process, on the phrases of bench/Phrases.h: CPU time per
# audio second from a plain run (each synth's fastest of nine rounds), then
# instructions from one callgrind run per synth and phrase, per voice-sample (eight
# voices sound in held, short and dense) and per frame (idle): inside the host's process
# calls (the framework's hosting of the format, the plug-in's wrapper and the synth),
# and inside the plug-in's own binary alone (wrapper and synth). The framework's VST3
# hosting spends about 1,400 instructions a block on its own for KELO (its cost grows
# with the parameters a plug-in announces), its LV2 hosting about 700 for JX10.
#   scripts/side-by-side.sh [build-dir] [seconds] [block size ...]     (default: 512)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-4}"
shift $(($# > 2 ? 2 : $#))
blocks=("${@:-512}")
binary="$build/bench/kelo_side_by_side"
bundle="$(find "$build/source/plugin/kelo_artefacts" -maxdepth 3 -type d -name 'TIV KELO.vst3' | head -n 1)"
[ -x "$binary" ] && [ -n "$bundle" ] || { echo "build kelo_side_by_side first" >&2; exit 1; }
[ -f /usr/lib/lv2/mda.lv2/JX10.so ] || { echo "mda JX10 missing: apt-get install mda-lv2" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for block in "${blocks[@]}"; do
    echo "== blocks of $block samples"
    "$binary" --kelo "$bundle" --seconds "$seconds" --block "$block"

    echo
    printf '%-6s %-6s %20s %20s\n' synth phrase "in process calls" "inside the plug-in"
    for phrase in held short dense idle; do
        for synth in kelo jx10; do
            frames="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
                          "$binary" --kelo "$bundle" --only "$synth" --phrase "$phrase" --seconds "$seconds" \
                          --rounds 1 --block "$block" 2>/dev/null \
                      | sed -n 's/^frames measured per phrase \([0-9]*\).*/\1/p')"
            instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"
            # The plug-in binary's outermost entry, inclusive of all it calls.
            object="$([ "$synth" = kelo ] && echo 'TIV KELO.so]' || echo 'JX10.so]')"
            inside="$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null \
                      | awk -v o="$object" 'index($0, o) && ! found { gsub(",", "", $1); print $1; found = 1 }')"
            awk -v s="$synth" -v p="$phrase" -v ir="$instructions" -v pl="${inside:-0}" -v fr="$frames" 'BEGIN {
                if (p == "idle")
                    printf "%-6s %-6s %10.1f / frame %10.1f / frame\n", s, p, ir / fr, pl / fr
                else
                    printf "%-6s %-6s %10.1f / v-s   %10.1f / v-s\n", s, p, ir / (fr * 8), pl / (fr * 8)
            }'
        done
    done
    echo
done
