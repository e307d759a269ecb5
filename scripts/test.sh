#!/usr/bin/env bash
# Builds everything and runs every test: unit, host-level (the built bundle loaded
# as a DAW loads it), Steinberg's VST3 validator, the downloadable packages on clean
# Debian systems (the .deb in Ardour 8 among them), KELO in Ardour (installed from
# Debian, run headless), the bundle played in real time under RealtimeSanitizer, then
# the same tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# real-time sessions under ThreadSanitizer, and bounded fuzz runs of the state restore,
# in the processor and through the bundle.
#
# Run it as yourself: missing Debian packages come through sudo apt-get, the rest runs
# as you. Root (CI) runs it all directly. Run through sudo, the packages are installed
# as root and the build and the tests run as the user behind sudo.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -ne 0 ]; then
    echo "test: runs every test and takes no arguments; to run some, after a build:" \
        "ctest --test-dir build -R NAME (or -L LABEL)" >&2
    exit 2
fi
source "$root/scripts/privileges.sh"
source "$root/scripts/checkout-path.sh"
requireBuildablePath test checkout "$root"

build="${KELO_BUILD_DIR:-$root/build}"
asan="${KELO_ASAN_BUILD_DIR:-$root/build-asan}"
fuzz="${KELO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
rtsan="${KELO_RTSAN_BUILD_DIR:-$root/build-rtsan}"
tsan="${KELO_TSAN_BUILD_DIR:-$root/build-tsan}"
for dir in "$build" "$asan" "$fuzz" "$rtsan" "$tsan"; do
    requireBuildablePath test "build folder" "$dir"
done
reclaimFromRoot test "$build" "$asan" "$fuzz" "$rtsan" "$tsan"

if [ -n "$invoker" ]; then
    echo "test: run through sudo: installing packages as root, then building and testing as $invoker." >&2
    bash "$root/scripts/setup.sh" --tests > /dev/null
    asInvoker bash "${BASH_SOURCE[0]}"
    exit
fi

# Compiler-cache hits across build folders and clones of the repository, debug
# builds (the sanitizer trees) included.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

juceDir="$(bash "$root/scripts/setup.sh" --tests | tail -n 1)"
validator="$(bash "$root/scripts/build-validator.sh" | tail -n 1)"

# Each background job in a process group of its own, so that a failure elsewhere stops
# the whole of it; its output goes to a log, shown when it fails.
treeLogs="$build/tree-logs"
mkdir -p "$treeLogs"
declare -A jobPid=()

startJob() # NAME COMMAND...
{
    local name="$1"
    shift
    set -m
    (
        renice -n 10 "$BASHPID" > /dev/null || true
        "$@"
    ) > "$treeLogs/$name.log" 2>&1 &
    jobPid[$name]=$!
    set +m
}

awaitJob() # NAME
{
    local pid="${jobPid[$1]}"
    unset "jobPid[$1]"
    if ! wait "$pid"; then
        tail -n 80 "$treeLogs/$1.log" >&2
        echo "test: the background job '$1' failed; its whole log: $treeLogs/$1.log" >&2
        exit 1
    fi
    echo "test: the background job '$1' is done ($treeLogs/$1.log)"
}

stopJobs()
{
    local pid
    for pid in "${jobPid[@]}"; do
        kill -- "-$pid" 2> /dev/null || true
    done
}
trap stopJobs EXIT

# The clean Debian systems that the packages are tried on wait mostly on their mirror:
# made (once, then cached) while the build runs. They need root; a user's run makes them
# in the package tests, through sudo.
makeRoots()
{
    local suite pids=() pid status=0
    for suite in bookworm trixie; do
        bash "$root/tests/package/make-root.sh" "$suite" > /dev/null &
        pids+=($!)
    done
    # The Ardour 8 test's system (tests/daw/ardour8/run.sh): trixie with its ardour package.
    bash "$root/tests/package/make-root.sh" trixie ardour > /dev/null &
    pids+=($!)
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    return "$status"
}
if [ "$(id -u)" -eq 0 ]; then
    startJob roots makeRoots
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELO_JUCE_DIR="$juceDir" -DKELO_VALIDATOR="$validator"
cmake --build "$build"

# The sanitizer trees are built in the background at low priority, each while tests that
# leave a core idle run, and waited for before their own tests.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp"

# AddressSanitizer and UndefinedBehaviorSanitizer on everything, the framework's modules
# and the bundle included.
buildAsanTree()
{
    cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_SANITIZE=ON \
        -DKELO_BUILD_BENCH=OFF -DKELO_JUCE_DIR="$juceDir"
    cmake --build "$asan"
}

# ThreadSanitizer: the bundle and the real-time host alone.
buildTsanTree()
{
    cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_TSAN=ON \
        -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_TOOLS=OFF -DKELO_BUILD_BENCH=OFF -DKELO_JUCE_DIR="$juceDir"
    cmake --build "$tsan" --target kelo_VST3 kelo_realtime_host
}

# The fuzzers: clang and libFuzzer.
buildFuzzTree()
{
    CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_TOOLS=OFF -DKELO_BUILD_BENCH=OFF \
        -DKELO_JUCE_DIR="$juceDir"
    cmake --build "$fuzz" --target kelo_state_fuzzer kelo_state_seeds kelo_bundle_fuzzer kelo_bundle_seeds
}

# The tests that pick a program in the editor's menu with the mouse, the editor open in a
# real window through the bundle's view, run while nothing else is built: a menu on a
# loaded machine takes its clicks late.
editorPicks='^(EditorProgram[.]|EditorWindow[.]|HostCallOrder[.]TheControllerShowsWhatTheProcessorPlays$)'
cd "$build"
ctest --no-tests=error --output-on-failure -R "$editorPicks"

startJob asan buildAsanTree
ctest --no-tests=error --output-on-failure --timeout 600 -LE 'daw|package' -E "$editorPicks"

# The downloads, made from this build and tried on clean Debian systems, the .deb in
# Ardour 8 too, with what each check found in the log. The systems wait mostly on their
# package mirror, so they are tried side by side.
[ -z "${jobPid[roots]+set}" ] || awaitJob roots
ctest --no-tests=error --output-on-failure --verbose --parallel 3 -L package

# KELO in Ardour, with what each check found in the log.
ctest --no-tests=error --output-on-failure --verbose -L daw

# Real-time safety: the Release bundle, as users get it, played by a host built with
# clang's RealtimeSanitizer in a small tree of its own (tests/realtime), the editor open,
# closed and reopened, and without it at 32 and 512 samples. Any call inside the audio
# call that may block fails, unless tests/sanitizers/rtsan-allow.txt names it.
CXX=clang++-22 cmake -S "$root/tests/realtime" -B "$rtsan" -G Ninja -DKELO_JUCE_DIR="$juceDir" \
    -DKELO_VST3_BUNDLE="$(cat "$build/bundle-path.txt")"
cmake --build "$rtsan"
(cd "$rtsan" && ctest --output-on-failure --no-tests=error -L realtime)

# The unit and host-level tests, kelo-render's included, again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report fails; the hostile session is shortened.
awaitJob asan
# The tests that pick with the mouse first, before the next tree is built beside them.
(cd "$asan" && ctest --no-tests=error --output-on-failure -R "$editorPicks")
startJob tsan buildTsanTree
(cd "$asan" && KELO_HOSTILE_SECONDS=8 ctest --no-tests=error --output-on-failure --timeout 900 -L 'unit|host|render' \
    -E "$editorPicks")

# Data races: the ThreadSanitizer tree's host, its audio thread, its UI thread with the
# editor and the state, and a third thread saving the state as some hosts do on autosave.
awaitJob tsan
startJob fuzz buildFuzzTree
(cd "$tsan" && ctest --output-on-failure --no-tests=error -L race)

# The fuzzers, each for a bounded time: the processor's state restore, and the built
# bundle restoring states through its VST3 interfaces.
awaitJob fuzz
(cd "$fuzz" && ctest --no-tests=error --output-on-failure --verbose -L fuzz)
