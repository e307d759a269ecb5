#!/usr/bin/env bash
# What the host's automation costs the plug-in: instructions inside the bundle's VST3
# process calls, the plug-in's own binary and the host's queues it reads (callgrind
# counts them, so the figures do not depend on the machine's load), per frame, for each
# phrase and block size with the automation densities of bench/AutomationCost.cpp, each
# also as a multiple of the same phrase without automation.
#   scripts/automation-cost.sh [build-dir] [seconds] [block size ...]     (default: 32 512)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-2}"
shift $(($# > 2 ? 2 : $#))
blocks=("$@")
[ $# -gt 0 ] || blocks=(32 512)
binary="$build/bench/kelo_automation_cost"
[ -x "$binary" ] || { echo "build $binary first (cmake --build $build --target kelo_automation_cost)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for block in "${blocks[@]}"; do
    for phrase in held short; do
        none=""
        for mode in none start ramp every cutoff alone; do
            frames="$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
                          "$binary" "$phrase" "$mode" "$seconds" "$block" 2>/dev/null | sed -n 's/^frames //p')"
            # The plug-in binary's outermost entry, inclusive of all it calls (the host's
            # queues it reads among them).
            instructions="$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null \
                            | awk 'index($0, "TIV KELO.so]") && ! found { gsub(",", "", $1); print $1; found = 1 }')"
            [ -n "$none" ] || none="$instructions"
            awk -v p="$phrase" -v m="$mode" -v b="$block" -v ir="$instructions" -v fr="$frames" -v base="$none" 'BEGIN {
                printf "%-5s %4d  %-8s %12d instructions / %7d frames = %7.1f per frame, %5.2f x none\n",
                       p, b, m, ir, fr, ir / fr, ir / base
            }'
        done
    done
done
