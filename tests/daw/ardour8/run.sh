#!/usr/bin/env bash
# A musician's path with the .deb in Ardour 8: on a clean Debian trixie system with its
# own ardour package (cached with Ardour installed), apt installs the .deb, and Ardour,
# headless on its Dummy backend, driven by kelo.lua through ardour8-lua and ardour8-export:
#
#   run.sh DIST          (DIST: the folder holding tiv-kelo_*.deb)
#
# - Ardour's VST3 scanner, run as its "Scan for plugins" runs it, finds KELO in
#   /usr/lib/vst3, with no error and nothing blacklisted;
# - a session with KELO on a MIDI track, a program picked from Ardour's preset list and a
#   region of notes exports to the same samples as the installed kelo-render plays those
#   notes with that program;
# - KELO's saved state comes back the same after save, close and reopen, with every
#   parameter set through Ardour, and with a program picked and then two parameters set,
#   the latter sounding as kelo-render with the same program and changes;
# - with the package purged the session still opens, and reinstalled, it sounds again
#   sample for sample as before.
#
# Ardour 8's tools now and then abort while exiting ("exception not rethrown", status
# 134) after their work is done: a step is judged by what it printed and wrote, and each
# exit status goes to the log; an export that differs from kelo-render is logged and
# tried again, up to three times (see plays). Time limit per Ardour process:
# KELO_ARDOUR_TIMEOUT seconds (default 120).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../package/clean-system.sh"
needRoot "$@"

dist="$(cd "$1" && pwd)"
deb="$(cd "$dist" && ls tiv-kelo_*.deb)"
limit="${KELO_ARDOUR_TIMEOUT:-120}"
session="kelo"
started=$SECONDS

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

openSystem trixie ardour
echo "Ardour 8 system ready in $((SECONDS - started)) s"
inner=/tmp/kelo # the test's folder, as seen inside the system
work="$system$inner"
mkdir -p "$work/lua/ardour" "$work/lua/ardour8"
cp "$here/kelo.lua" "$work/lua/ardour8/"
cp "$here/../ardour/kelo.lua" "$work/lua/ardour/"
cp -- "$dist/$deb" "$work/"
# As inSystem, but a plain command, which runLimited can put in a session of its own.
inside=(chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
lib=/usr/lib/ardour8
bundle="/usr/lib/vst3/TIV KELO.vst3"

installDeb()
{
    inSystem apt-get install -y "$inner/$deb" > "$work/apt.log" 2>&1 < /dev/null \
        || { tail -n 20 "$work/apt.log" >&2; fail "apt-get install ./$deb"; }
}

inSystem apt-get update -qq
installDeb
echo "installed $deb: $(inSystem dpkg-query -W -f='${Package} ${Version}' tiv-kelo)," \
    "with $(inSystem dpkg-query -W -f='${Package} ${Version}' ardour)"

# Runs one Ardour process under the time limit, logs its exit status and prints its
# result lines. A kelo.lua step that printed its last line did its work, whatever the
# status; an export is judged by its file.
#   run STEP FOLDER COMMAND...     (FOLDER: the session folder the step changes, on this side)
run()
{
    local step="$1" folder="$2" out="$work/run.out"
    shift 2
    runRetried "$step" "$folder" "$out" "${inside[@]}" "$@"
    echo "ardour: $(basename "$1") $step: exit status $ranStatus" >&2
    [ "$1" = ardour8-lua ] || ranStatus=0
    if grep -q '^Error' "$out" || { [ "$ranStatus" -ne 0 ] && ! grep -qx "KELO done $step" "$out"; }; then
        tail -n 20 "$out" >&2
        fail "Ardour failed in the step '$step' (exit status $ranStatus)"
    fi
    sed -n 's/^KELO //p' "$out"
}

# step NAME FOLDER [ARGUMENT...]: FOLDER on this side, as the shared recall gives it.
step()
{
    local name="$1" folder="$2"
    shift 2
    local result
    result="$(run "$name" "$folder" ardour8-lua "$inner/lua/ardour8/kelo.lua" "$name" "${folder#"$system"}" "$session" "$@")"
    grep -qx "done $name" <<< "$result" || fail "the step '$name' did not finish: $result"
    grep -vx "done $name" <<< "$result" || true
}

# exportSession NAME OUT: the session in $work/NAME to $work/OUT, as 32-bit floats. An
# export that aborts before its file is whole (its RIFF size short of the file's) runs
# once more.
exportSession()
{
    local try
    for try in 1 2; do
        rm -f "$work/$2"
        run export "$work/$1" ardour8-export -b float -o "$inner/$2" "$inner/$1" "$session" > /dev/null
        wholeWav "$work/$2" && return 0
        echo "note: ardour8-export left $2 incomplete ($(stat -c %s "$work/$2" 2> /dev/null || echo no) bytes)" >&2
    done
    fail "ardour8-export left $2 incomplete twice"
}

wholeWav()
{
    [ -s "$1" ] && [ $(($(od -An -tu4 -j4 -N4 "$1") + 8)) -eq "$(stat -c %s "$1")" ]
}

# compare A B: the two WAV files in $work, sample for sample; prints the result.
compare()
{
    local result
    result="$(run compare "" ardour8-lua "$inner/lua/ardour8/kelo.lua" compare "$inner/$1" "$inner/$2")"
    sed -n 's/^compare //p' <<< "$result"
}

source "$here/../common.sh"

# Found by Ardour's own scanner, as "Scan for plugins" runs it: forced, on the bundle.
scanStart=$(date +%s%N)
scan="$(inSystem env LD_LIBRARY_PATH="$lib" timeout "$limit" "$lib/ardour-vst3-scanner" -f "$bundle" 2>&1)" \
    || { tail -n 20 <<< "$scan" >&2; fail "Ardour's VST3 scanner failed"; }
scanTime=$((($(date +%s%N) - scanStart) / 1000000))
grep -q 'Found Plugin: TIV KELO' <<< "$scan" || { tail -n 20 <<< "$scan" >&2; fail "Ardour's scanner does not find TIV KELO"; }
if grep -iE 'error|fail|blacklist|exception' <<< "$scan" >&2; then
    fail "Ardour's scanner reports trouble with KELO"
fi
blacklisted="$(cat "$system"/root/.cache/ardour8/*blacklist* 2> /dev/null || true)"
[ -z "$blacklisted" ] || fail "Ardour blacklisted: $blacklisted"
ls "$system"/root/.cache/ardour8/vst/*.v3i > /dev/null 2>&1 || fail "the scanner left no entry in Ardour's cache"
echo "scanner: TIV KELO found in $bundle in $scanTime ms; no error, nothing blacklisted"

base="$work/base"
created="$(step create "$base")"
grep -q '^instantiated TIV KELO on MIDI track KELO$' <<< "$created" || fail "KELO is not on a MIDI track: $created"
grep '^found \|^instantiated ' <<< "$created"

# plays NAME REFERENCE WHAT: the session in $work/NAME exported as $work/NAME.wav is
# REFERENCE (in $work) sample for sample over the frames both hold, and not silent; sets
# exported and rendered (frame counts) and rest (dBFS past the shorter file). Now and
# then an export of this session comes out silent or 16 samples early, with the same
# session and nothing else changed (Ardour's own instrument does not show it): each such
# export is logged, and only three in a row fail.
plays()
{
    local name="$1" reference="$2" what="$3" try first peak
    for try in 1 2 3; do
        exportSession "$name" "$name.wav"
        read -r exported rendered _ _ _ _ first _ peak _ rest <<< "$(compare "$name.wav" "$reference")"
        if [ "$first" = none ] && [ "$peak" != "-inf" ]; then
            echo "$what: export $try of 3 matches kelo-render sample for sample (peak $peak dBFS)"
            return 0
        fi
        echo "note: $what: export $try of 3 differs from kelo-render from frame ${first:-?} on (peak ${peak:-?} dBFS)"
    done
    fail "$what: three exports in a row differ from kelo-render"
}

# Ardour's export against kelo-render, on the same notes and the same program.
program="Bright Lead"
cp -a "$base" "$work/played"
step program "$work/played" "$program" > /dev/null
notes="$(step notes "$work/played" "$inner/notes.mid")"
ending="$(sed -n 's/^notes [0-9]* ending at sample \([0-9]*\) .*/\1/p' <<< "$notes")"
block="$(sed -n 's/^notes .* block //p' <<< "$notes")"
# Played in blocks of Ardour's size, so that nothing but the host differs.
inSystem kelo-render --midi "$inner/notes.mid" --program "$program" --block "$block" --float --out "$inner/render.wav" > /dev/null \
    || fail "kelo-render on the region's notes"
plays played render.wav "export with $program"
echo "export: ardour8-export $exported frames, kelo-render $rendered, the same samples;" \
    "$(sed -n 's/^notes //p' <<< "$notes"); past the shorter file $rest dBFS"
[ "$exported" -ge "$ending" ] && [ "$rendered" -ge "$ending" ] || fail "a file ends before the last note does (sample $ending)"
# kelo-render stops once its output falls below -90 dBFS; Ardour runs to the session's end.
[ "$rest" = "-inf" ] || awk -v p="$rest" 'BEGIN { exit !(p < -90) }' || fail "past the shorter file, the longer sounds at $rest dBFS"

# Recall: every parameter set through Ardour; a program from the preset list and two changes.
cp -a "$base" "$work/tweaked"
saved="$(valuesOf "$(step tweak "$work/tweaked")")"
recall "with every parameter set through Ardour" "$work/tweaked" "$saved"

# Ardour 8 does not show a program's values in the process that loaded it (Ardour 7.3
# does), so what this session holds is judged by KELO's state and by its sound: the same
# as kelo-render with that program and the same two changes.
what="recall after picking Sine Sub and changing Sub and Resonance"
cp -a "$base" "$work/program"
step program "$work/program" "Sine Sub" 2=0.25 4=0.55 > /dev/null
grep -q 'last-preset-label="Sine Sub"' "$work/program/$session.ardour" || fail "Ardour did not record the program"
step read "$work/program" > /dev/null
[ "$(chunkOf "$work/program/$session.ardour")" = "$(chunkOf "$work/program/reopened.ardour")" ] \
    || fail "$what: KELO's saved state differs after reopening"
inSystem kelo-render --midi "$inner/notes.mid" --program "Sine Sub" --set sub=0.25 --set reso=0.55 --block "$block" \
    --float --out "$inner/program-render.wav" > /dev/null || fail "kelo-render with Sine Sub and the two changes"
plays program program-render.wav "$what"
echo "$what: KELO's saved state after reopening: identical; the reopened session sounds as kelo-render with the same"

# Purged, the session opens and keeps KELO's place; reinstalled, KELO sounds as before.
before="$(chunkOf "$work/played/$session.ardour")"
inSystem apt-get remove --purge -y tiv-kelo > "$work/apt.log" 2>&1 < /dev/null || fail "apt-get remove --purge tiv-kelo"
[ ! -e "$system$bundle" ] || fail "$bundle is still there after the purge"
opened="$(step opened "$work/played")"
echo "purged: the session opens; the KELO track holds: $(sed -n 's/^processor //p' <<< "$opened" | paste -sd, -)"
[ "$(chunkOf "$work/played/$session.ardour")" = "$before" ] || fail "saved without KELO, the session lost KELO's state"
installDeb
plays played render.wav "reinstalled"
echo "reinstalled: the session sounds again, the same samples as kelo-render"

echo "Ardour 8 test passed in $((SECONDS - started)) s"
