#!/usr/bin/env bash
# The engine runs on the audio thread, where a function's static, first reached there,
# is set up behind a guard that waits when another thread reaches it at the same time
# (two instances starting together). So no object of the engine may define a guard
# variable. Fails too when no object is found, so it cannot pass by looking at nothing.
#   no-guarded-statics.sh "OBJECT;OBJECT;..."
set -euo pipefail

IFS=';' read -r -a objects <<< "$1"
checked=0
found=0

for object in "${objects[@]}"; do
    [ -f "$object" ] || continue
    if nm -C --defined-only "$object" | grep 'guard variable for' >&2; then
        echo "$object: guarded statics (above)" >&2
        found=1
    fi
    checked=$((checked + 1))
done

if [ "$checked" -eq 0 ]; then
    echo "no engine objects found" >&2
    exit 1
fi

[ "$found" -eq 0 ] || exit 1
echo "no guarded statics in $checked objects"
