#!/usr/bin/env bash
# Instructions per voice-sample inside processBlock (callgrind counts them, so the
# figures do not depend on the machine's load), at 48 kHz in 512-sample blocks:
#   held   eight keys held
#   short  sixteen notes a second, eight voices sounding, envelopes never resting
#   scripts/callgrind.sh [build-dir] [seconds]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-2}"
binary="$build/bench/kelo_render_cost"
[ -x "$binary" ] || { echo "build $binary first (cmake --build $build --target kelo_render_cost)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for phrase in held short; do
    voiceSamples="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$binary" "$phrase" "$seconds" 2>/dev/null \
                    | sed -n 's/^voice-samples //p')"
    instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"
    awk -v p="$phrase" -v ir="$instructions" -v vs="$voiceSamples" \
        'BEGIN { printf "%-6s %12d instructions / %9d voice-samples = %6.1f per voice-sample\n", p, ir, vs, ir / vs }'
done
