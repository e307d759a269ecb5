#!/usr/bin/env bash
# Instructions per voice-sample of a full processBlock (eight voices held, 48 kHz,
# 512-sample blocks), counted by callgrind inside processBlock only. Instruction
# counts do not depend on what else the machine is doing.
#   scripts/callgrind.sh [build-dir]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
binary="$build/bench/kelo_render_cost"
[ -x "$binary" ] || { echo "build $binary first (cmake --build $build --target kelo_render_cost)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

voiceSamples="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$binary" 1.0 2>/dev/null \
                | sed -n 's/^voice-samples //p')"
instructions="$(sed -n 's/^totals: *//p' "$out" | awk '{print $1}')"

awk -v ir="$instructions" -v vs="$voiceSamples" \
    'BEGIN { printf "instructions %d, voice-samples %d, instructions per voice-sample %.1f\n", ir, vs, ir / vs }'
