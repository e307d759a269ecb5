#!/usr/bin/env bash
# KELO against mda JX10 (Debian's mda-lv2), both loaded through the framework's
# plug-in hosting in one process: CPU time per audio second from a plain run (each
# synth's fastest of nine rounds), then
# instructions per voice-sample inside the process calls from one callgrind run per
# synth and phrase.
#   scripts/side-by-side.sh [build-dir] [seconds]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-4}"
binary="$build/bench/kelo_side_by_side"
bundle="$(find "$build/source/kelo_artefacts" -maxdepth 3 -type d -name 'TIV KELO.vst3' | head -n 1)"
[ -x "$binary" ] && [ -n "$bundle" ] || { echo "build kelo_side_by_side first" >&2; exit 1; }
[ -f /usr/lib/lv2/mda.lv2/JX10.so ] || { echo "mda JX10 missing: apt-get install mda-lv2" >&2; exit 1; }

"$binary" --kelo "$bundle" --seconds "$seconds"

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

echo
printf '%-6s %-6s %26s\n' synth phrase "instructions/voice-sample"
for phrase in held short; do
    for synth in kelo jx10; do
        voiceSamples="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
                        "$binary" --kelo "$bundle" --only "$synth" --phrase "$phrase" --seconds "$seconds" --rounds 1 2>/dev/null \
                        | sed -n 's/^voice-samples per phrase //p')"
        instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"
        awk -v s="$synth" -v p="$phrase" -v ir="$instructions" -v vs="$voiceSamples" \
            'BEGIN { printf "%-6s %-6s %26.1f\n", s, p, ir / vs }'
    done
done
