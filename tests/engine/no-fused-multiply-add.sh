#!/usr/bin/env bash
# The voice lanes and the drive stage must round exactly as their scalar forms do, in
# every instruction set their run-time paths use, so no fused multiply-add may appear
# in their machine code. Fails too when the objects are not found or hold no wide code,
# so it cannot pass by looking at nothing.
#   no-fused-multiply-add.sh "OBJECT;OBJECT;..."
set -euo pipefail

IFS=';' read -r -a objects <<< "$1"
checked=0

for object in "${objects[@]}"; do
    case "$object" in
        */VoiceLanes.cpp.o|*/DriveStage.cpp.o) ;;
        *) continue ;;
    esac

    code="$(objdump -d --no-show-raw-insn "$object")"

    if ! grep -qE '%[yz]mm' <<< "$code"; then
        echo "$object: no 32- or 64-byte vector code found" >&2
        exit 1
    fi

    if grep -E '\bv?f(n)?m(add|sub|addsub|subadd)[0-9]*[ps][sd]\b' <<< "$code" >&2; then
        echo "$object: fused multiply-add instructions (above)" >&2
        exit 1
    fi

    checked=$((checked + 1))
done

if [ "$checked" -ne 2 ]; then
    echo "expected the objects of VoiceLanes.cpp and DriveStage.cpp, found $checked" >&2
    exit 1
fi

echo "no fused multiply-add in $checked objects"
