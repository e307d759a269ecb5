#!/usr/bin/env bash
# Fuzzes a target for a bounded time, starting from seeds written for it (and any
# further seed folders given), and prints libFuzzer's figures. The corpus it grows is
# kept in WORK for the next run; a crashing input is left in WORK/artifacts.
#   run.sh NAME FUZZER SEED_WRITER WORK SECONDS [MORE_SEED_FOLDERS...]
set -euo pipefail

name="$1"
fuzzer="$2"
seedWriter="$3"
work="$4"
seconds="$5"
shift 5

mkdir -p "$work/corpus" "$work/artifacts"
rm -rf "$work/seeds"
"$seedWriter" "$work/seeds"

seeds=("$work/seeds")
for folder in "$@"; do
    [ -d "$folder" ] && seeds+=("$folder")
done

log="$work/last-run.log"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" > "$log" 2>&1 || status=$?

if [ $status -ne 0 ]; then
    cat "$log"
    echo "$name fuzzer failed with status $status"
    exit 1
fi

runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log")"
rate="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log")"
corpus="$(find "$work/corpus" -type f | wc -l)"
echo "$name fuzzer: $runs inputs in ${seconds} s, $rate per second, no fault; corpus of $corpus inputs"
