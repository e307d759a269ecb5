#!/usr/bin/env bash
# Runs Steinberg's validator on a bundle and insists that it ran tests and that
# none failed: an unknown class ID, for one, runs nothing and still exits 0.
#   validate.sh VALIDATOR BUNDLE [validator options...]
set -uo pipefail

validator="$1"
bundle="$2"
shift 2

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

"$validator" "$@" "$bundle" > "$log" 2>&1
status=$?

summary="$(grep -E 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1)"
if [ $status -ne 0 ] || [ -z "$summary" ]; then
    cat "$log"
    echo "validator exited $status"
    exit 1
fi

passed="$(sed -E 's/.*Result: ([0-9]+) tests passed.*/\1/' <<< "$summary")"
failed="$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<< "$summary")"
echo "$summary"
if [ "$passed" -eq 0 ] || [ "$failed" -ne 0 ]; then
    cat "$log"
    exit 1
fi
