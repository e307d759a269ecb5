#!/usr/bin/env bash
# Instructions inside the engine's render calls (callgrind counts them, so the figures do
# not depend on the machine's load), at 48 kHz, for each phrase of bench/Phrases.h and
# each block size given: per voice-sample, and per frame for the idle phrase.
#   scripts/callgrind.sh [build-dir] [seconds] [block size ...]     (default: 512)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-2}"
shift $(($# > 2 ? 2 : $#))
blocks=("${@:-512}")
binary="$build/bench/kelo_render_cost"
[ -x "$binary" ] || { echo "build $binary first (cmake --build $build --target kelo_render_cost)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for block in "${blocks[@]}"; do
    for phrase in held short dense idle; do
        counts="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
                      "$binary" "$phrase" "$seconds" "" "$block" 2>/dev/null)"
        voiceSamples="$(sed -n 's/^voice-samples //p' <<< "$counts")"
        frames="$(sed -n 's/^frames //p' <<< "$counts")"
        instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"
        awk -v p="$phrase" -v b="$block" -v ir="$instructions" -v vs="$voiceSamples" -v fr="$frames" 'BEGIN {
            if (p == "idle")
                printf "%-5s %4d  %12d instructions / %9d frames        = %6.1f per frame\n", p, b, ir, fr, ir / fr
            else
                printf "%-5s %4d  %12d instructions / %9d voice-samples = %6.1f per voice-sample\n", p, b, ir, vs, ir / vs
        }'
    done
done
