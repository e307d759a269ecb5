#!/usr/bin/env bash
# Fuzzes the state restore for a bounded time, starting from seeds the plug-in writes
# itself, and prints libFuzzer's figures. The corpus it grows is kept in WORK for the
# next run; a crashing input is left in WORK/artifacts.
#   run.sh FUZZER SEED_WRITER WORK SECONDS
set -euo pipefail

fuzzer="$1"
seedWriter="$2"
work="$3"
seconds="$4"

mkdir -p "$work/corpus" "$work/artifacts"
rm -rf "$work/seeds"
"$seedWriter" "$work/seeds"

log="$work/last-run.log"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" > "$log" 2>&1 || status=$?

if [ $status -ne 0 ]; then
    cat "$log"
    echo "state fuzzer failed with status $status"
    exit 1
fi

runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log")"
rate="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log")"
corpus="$(find "$work/corpus" -type f | wc -l)"
echo "state fuzzer: $runs inputs in ${seconds} s, $rate per second, corpus of $corpus inputs"
