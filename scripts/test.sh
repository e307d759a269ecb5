#!/usr/bin/env bash
# Builds everything and runs every test: unit, host-level (the built bundle loaded
# as a DAW loads it) and Steinberg's VST3 validator.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Compiler-cache hits across build folders and clones of the repository.
export CCACHE_BASEDIR="$root"
build="${KELO_BUILD_DIR:-$root/build}"

juceDir="$(bash "$root/scripts/setup.sh" | tail -n 1)"
validator="$(bash "$root/scripts/build-validator.sh" | tail -n 1)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELO_JUCE_DIR="$juceDir" -DKELO_VALIDATOR="$validator"
cmake --build "$build"

cd "$build"
ctest --output-on-failure --timeout 600 "$@"
