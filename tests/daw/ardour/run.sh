#!/usr/bin/env bash
# KELO in a real DAW: Ardour 7 from Debian, headless on the Dummy backend, driven by
# kelo.lua through ardour7-lua and ardour7-export.
#
#   run.sh BUNDLE
#
# Checks that Ardour's own scanner finds the bundle and puts it on a MIDI track; that a
# region of notes exports to an audible file and to silence when muted; that all
# fourteen parameters come back after save, close and reopen in a fresh process (as
# saved, from KELO's state alone, and after a program was picked and every parameter
# then changed); and what Ardour lists. Every Ardour process runs in a scratch HOME and
# under a timeout (KELO_ARDOUR_TIMEOUT seconds, default 90); a process that hangs runs
# once more, and a second hang fails the test with the step and its threads' stacks.
set -euo pipefail

bundle="$(cd "$1" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
limit="${KELO_ARDOUR_TIMEOUT:-90}"
lib=/usr/lib/ardour7

for tool in ardour7-lua ardour7-export "$lib/ardour-vst3-scanner"; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool not found: install Debian's ardour package" >&2
        exit 1
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kelo-ardour.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
session="kelo"
started=$SECONDS

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# runLimited OUT STACKS COMMAND...: runs COMMAND in a session of its own with its output
# in OUT; past the time limit it prints every thread's stack of each of its processes
# (when STACKS is yes), kills them all and returns 124.
runLimited()
{
    local out="$1" stacks="$2" pid waited=0 p
    shift 2
    setsid "$@" > "$out" 2>&1 < /dev/null &
    pid=$!
    while kill -0 "$pid" 2> /dev/null; do
        if [ "$waited" -ge "$limit" ]; then
            if [ "$stacks" = yes ]; then
                for p in $(pgrep -s "$pid"); do
                    echo "--- threads of $(cat "/proc/$p/comm" 2> /dev/null) (process $p):"
                    gdb -batch -p "$p" -ex 'thread apply all bt 8' 2>&1 | grep -E '^(Thread |#)'
                done >&2
            fi
            kill -KILL -- "-$pid" 2> /dev/null || true
            wait "$pid" 2> /dev/null || true
            return 124
        fi
        sleep 1
        waited=$((waited + 1))
    done
    wait "$pid"
}

# Runs one Ardour process under the time limit and prints its result lines. Ardour
# itself can hang now and then (its butler waiting on a loaded machine): a process that
# times out runs once more, on the session folder as it was before the first try; a
# second hang prints its threads' stacks and fails.
#   run STEP FOLDER COMMAND...     (FOLDER: the session folder the step changes)
run()
{
    local step="$1" folder="$2" out="$work/run.out" rc=0
    shift 2
    rm -rf "$work/before-step"
    [ ! -e "$folder" ] || cp -a "$folder" "$work/before-step"

    runLimited "$out" no "$@" || rc=$?
    if [ "$rc" -eq 124 ]; then
        echo "note: Ardour hung in the step '$step' and was stopped after $limit s; running it once more" >&2
        rm -rf "$folder"
        [ ! -e "$work/before-step" ] || cp -a "$work/before-step" "$folder"
        rc=0
        runLimited "$out" yes "$@" || rc=$?
        if [ "$rc" -eq 124 ]; then
            tail -n 20 "$out" >&2
            fail "Ardour hung twice in the step '$step', each time stopped after $limit s (its threads' stacks are above)"
        fi
    fi
    if [ "$rc" -ne 0 ] || grep -q '^Error' "$out"; then
        tail -n 20 "$out" >&2
        fail "Ardour failed in the step '$step' (exit status $rc)"
    fi

    sed -n 's/^KELO //p' "$out"
}

step()
{
    local name="$1" folder="$2"
    shift 2
    run "$name" "$folder" ardour7-lua "$here/kelo.lua" "$name" "$folder" "$session" "$@"
}

# The 14 values a result names, one line.
valuesOf()
{
    sed -n 's/^values //p' <<< "$1"
}

chunkOf()
{
    grep -o '<chunk>[^<]*</chunk>' "$1" || fail "no plug-in state in $1"
}

# Compares what a session held when saved with what a fresh process shows and saves
# after reopening it.
recall()
{
    local what="$1" folder="$2" saved="$3" reopened matching=0 i
    reopened="$(valuesOf "$(step read "$folder")")"
    read -r -a before <<< "$saved"
    read -r -a after <<< "$reopened"
    [ ${#before[@]} -eq 14 ] || fail "$what: expected 14 saved values, got '$saved'"

    # KELO snaps each value to its parameter's grid, which Ardour's own copy of a value
    # it set does not show: a difference below 1e-4 is that, where a lost value is off
    # by 0.05 or more.
    for i in "${!before[@]}"; do
        awk -v a="${before[$i]}" -v b="${after[$i]:-x}" 'BEGIN { d = a - b; exit !(b != "x" && d * d < 1e-8) }'             && matching=$((matching + 1))
    done

    local state="differs"
    [ "$(chunkOf "$folder/$session.ardour")" = "$(chunkOf "$folder/reopened.ardour")" ] && state="identical"
    echo "recall $what: $matching of 14 parameters; KELO's saved state after reopening: $state"

    if [ "$matching" -ne 14 ] || [ "$state" != identical ]; then
        echo "  saved:    $saved" >&2
        echo "  reopened: $reopened" >&2
        fail "recall $what"
    fi
}

# Found by Ardour's own scanner. Ardour trusts its cache only when it is newer than the
# module, and dates it from the module's time when that is now: copy an older module.
cp -r "$bundle" "$HOME/.vst3/"
find "$HOME/.vst3" -exec touch -d "@$(($(date +%s) - 60))" {} +
scan="$(LD_LIBRARY_PATH="$lib" timeout "$limit" "$lib/ardour-vst3-scanner" -f "$HOME/.vst3/$(basename "$bundle")" 2>&1)" \
    || { tail -n 20 <<< "$scan" >&2; fail "Ardour's VST3 scanner failed"; }
grep -q 'Found Plugin: TIV KELO' <<< "$scan" || { tail -n 20 <<< "$scan" >&2; fail "Ardour's scanner does not find TIV KELO"; }

base="$work/base"
created="$(step create "$base")"
grep '^found ' <<< "$created" | sed 's/^/scanner: /'
grep -q '^instantiated TIV KELO on MIDI track KELO$' <<< "$created" || fail "KELO is not on a MIDI track: $created"
grep '^instantiated ' <<< "$created"

# Sound, and silence once the region is muted.
peakOf()
{
    run peak "" ardour7-lua "$here/kelo.lua" peak "$1" | sed -n 's/^peak //p'
}

run export "$base" ardour7-export -o "$work/sound.wav" "$base" "$session" >/dev/null
sound="$(peakOf "$work/sound.wav")"
cp -a "$base" "$work/muted"
step mute "$work/muted" >/dev/null
run export "$work/muted" ardour7-export -o "$work/muted.wav" "$work/muted" "$session" >/dev/null
silence="$(peakOf "$work/muted.wav")"
echo "sound: the region exports at a peak of $sound dBFS; muted, at $silence dBFS"
[ "$sound" != "-inf" ] && awk -v p="$sound" 'BEGIN { exit !(p > -30) }' || fail "the export is not audible"
[ "$silence" = "-inf" ] || fail "the muted region is not silent"

# What Ardour lists, and what it shows after loading each program.
listed="$(step list "$base")"
expectedNames="Shape|PW|Sub|Cutoff|Resonance|Env Amount|Key Track|Attack|Decay|Sustain|Release|Glide|Drive|Volume|Bypass"
grep -qxF "parameters 15 $expectedNames" <<< "$listed" || fail "Ardour lists other parameters: $(grep '^parameters' <<< "$listed")"
echo "listing: 14 parameters and the framework's Bypass: ${expectedNames//|/, }"
expectedPrograms="Round Bass|Bright Lead|Soft Key|Acid|Sine Sub"
grep -qxF "programs 5 $expectedPrograms" <<< "$listed" || fail "Ardour lists other programs: $(grep '^programs' <<< "$listed")"
echo "listing: 5 programs: ${expectedPrograms//|/, }"
sets="$(sed -n 's/^shows [A-Za-z ]* \([0-9]\)/\1/p' <<< "$listed" | sort -u | wc -l)"
echo "programs: loading each of the 5 through Ardour shows $sets different sets of values"
[ "$sets" -eq 5 ] || { grep '^shows' <<< "$listed" >&2; fail "Ardour's values do not follow the programs"; }

# Recall, three ways.
cp -a "$base" "$work/tweaked"
saved="$(valuesOf "$(step tweak "$work/tweaked")")"
cp -a "$work/tweaked" "$work/state-only"
recall "as saved" "$work/tweaked" "$saved"

# Ardour keeps its own copy of each value beside KELO's state: its ports and its
# controls. Without them only KELO's state can bring the sound back.
sed -i -E -e '/<Port id="[0-9]+" value="[^"]*"\/>/d' \
    -e '/<Controllable [^>]*parameter="/s/ value="[^"]*"//' "$work/state-only/$session.ardour"
grep -qE '<Port id="[0-9]+" value=' "$work/state-only/$session.ardour" && fail "Ardour's values are still in the session"
recall "from KELO's state alone" "$work/state-only" "$saved"

cp -a "$base" "$work/program"
saved="$(valuesOf "$(step tweak "$work/program" "Sine Sub")")"
grep -q 'last-preset-label="Sine Sub"' "$work/program/$session.ardour" || fail "Ardour did not record the program"
recall "after picking Sine Sub and changing every parameter" "$work/program" "$saved"

echo "Ardour test passed in $((SECONDS - started)) s"
