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

source "$here/../common.sh"

# Runs one Ardour process under the time limit and prints its result lines.
#   run STEP FOLDER COMMAND...     (FOLDER: the session folder the step changes)
run()
{
    local step="$1" folder="$2" out="$work/run.out"
    shift 2
    runRetried "$step" "$folder" "$out" "$@"
    if [ "$ranStatus" -ne 0 ] || grep -q '^Error' "$out"; then
        tail -n 20 "$out" >&2
        fail "Ardour failed in the step '$step' (exit status $ranStatus)"
    fi

    sed -n 's/^KELO //p' "$out"
}

step()
{
    local name="$1" folder="$2"
    shift 2
    run "$name" "$folder" ardour7-lua "$here/kelo.lua" "$name" "$folder" "$session" "$@"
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
