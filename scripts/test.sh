#!/usr/bin/env bash
# Builds everything and runs every test: unit, host-level (the built bundle loaded
# as a DAW loads it), Steinberg's VST3 validator, the downloadable packages on clean
# Debian systems, KELO in Ardour (installed from Debian, run headless), then the same
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and bounded fuzz
# runs of the state restore, in the processor and through the bundle.
#
# Run it as yourself: missing Debian packages come through sudo apt-get, the rest runs
# as you. Root (CI) runs it all directly. Run through sudo, the packages are installed
# as root and the build and the tests run as the user behind sudo.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/privileges.sh"
source "$root/scripts/checkout-path.sh"
requireBuildablePath test checkout "$root"

build="${KELO_BUILD_DIR:-$root/build}"
asan="${KELO_ASAN_BUILD_DIR:-$root/build-asan}"
fuzz="${KELO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
for dir in "$build" "$asan" "$fuzz"; do
    requireBuildablePath test "build folder" "$dir"
done
reclaimFromRoot test "$build" "$asan" "$fuzz"

if [ -n "$invoker" ]; then
    echo "test: run through sudo: installing packages as root, then building and testing as $invoker." >&2
    bash "$root/scripts/setup.sh" --tests > /dev/null
    asInvoker bash "${BASH_SOURCE[0]}" "$@"
    exit
fi

# Compiler-cache hits across build folders and clones of the repository, debug
# builds (the sanitizer trees) included.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

juceDir="$(bash "$root/scripts/setup.sh" --tests | tail -n 1)"
validator="$(bash "$root/scripts/build-validator.sh" | tail -n 1)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELO_JUCE_DIR="$juceDir" -DKELO_VALIDATOR="$validator"
cmake --build "$build"

cd "$build"
ctest --no-tests=error --output-on-failure --timeout 600 -LE 'daw|package' "$@"

# The downloads, made from this build and tried on clean Debian systems, with what each
# check found in the log. The systems wait mostly on their package mirror, so they are
# tried side by side.
ctest --no-tests=error --output-on-failure --verbose --parallel 3 -L package "$@"

# KELO in Ardour, with what each check found in the log.
ctest --no-tests=error --output-on-failure --verbose -L daw "$@"

# The unit and host-level tests, kelo-render's included, again with everything (the
# framework's modules and the bundle too) built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails; the hostile session is shortened.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_SANITIZE=ON \
    -DKELO_BUILD_BENCH=OFF -DKELO_JUCE_DIR="$juceDir"
cmake --build "$asan"
(cd "$asan" && KELO_HOSTILE_SECONDS=8 ctest --no-tests=error --output-on-failure --timeout 900 -L 'unit|host|render')

# The fuzzers, clang and libFuzzer in a tree of their own, each for a bounded time: the
# processor's state restore, and the built bundle restoring states through its VST3
# interfaces.
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_TOOLS=OFF -DKELO_BUILD_BENCH=OFF \
    -DKELO_JUCE_DIR="$juceDir"
cmake --build "$fuzz" --target kelo_state_fuzzer kelo_state_seeds kelo_bundle_fuzzer kelo_bundle_seeds
(cd "$fuzz" && ctest --no-tests=error --output-on-failure --verbose -L fuzz)
