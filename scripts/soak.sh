#!/usr/bin/env bash
# Long soak, not part of the test command: writes an hour of dense MIDI (notes on all
# sixteen channels, far more than eight voices at once, the pitch wheel moving every
# few milliseconds and slammed end to end, sustain and sostenuto storms, controller
# sweeps, program changes, all-notes-off) and renders it offline through kelo-render
# from the built bundle. Reports the wall time, the peak memory and whether every
# sample stayed finite; exits non-zero when one did not.
#
#   scripts/soak.sh [--minutes N] [--seed N] [kelo-render options...]
#
# Options after the script's own go to kelo-render (--program, --set, --rate, --block);
# the default sound is the factory program "Acid" with resonance, drive, glide,
# release and volume at the top of their ranges.
#   KELO_BUILD_DIR   the build folder (default build/), built first if needed
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELO_BUILD_DIR:-$root/build}"
minutes=60
seed=1

while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes="$2"; shift 2 ;;
        --seed)    seed="$2"; shift 2 ;;
        *)         break ;;
    esac
done

renderArgs=("$@")
if [ ${#renderArgs[@]} -eq 0 ]; then
    renderArgs=(--program 3 --set reso=1 --set drive=1 --set glide=1 --set release=8 --set volume=6)
fi

if [ ! -x /usr/bin/time ]; then
    echo "soak: /usr/bin/time is missing (apt-get install time)" >&2
    exit 1
fi

export CCACHE_BASEDIR="$root"
if [ ! -f "$build/build.ninja" ]; then
    juceDir="$(bash "$root/scripts/setup.sh" | tail -n 1)"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_JUCE_DIR="$juceDir"
fi
cmake --build "$build" --target kelo-render kelo_VST3

render="$build/tools/kelo-render"
bundle="$(find "$build/source/plugin/kelo_artefacts" -maxdepth 3 -name 'TIV KELO.vst3' -type d | head -n 1)"
out="$root/out/soak"
mkdir -p "$out"
midi="$out/soak-${minutes}min.mid"

# The MIDI file: one track at 120 bpm, 480 ticks per beat (a tick is 1/960 s). Perl is
# part of every Debian system.
perl - "$midi" "$minutes" "$seed" <<'PERL'
use strict;
use warnings;

my ($path, $minutes, $seed) = @ARGV;
srand ($seed);
my $ticksPerSecond = 960;
my $end = int ($minutes * 60 * $ticksPerSecond);
my @events;   # [tick, order, bytes]

sub at { my ($t, @bytes) = @_; push @events, [int ($t), scalar @events, pack ('C*', @bytes)]; }
sub r { my ($lo, $hi) = @_; return $lo + int (rand ($hi - $lo + 1)); }

# Notes: overlapping lines and chords on every channel, from clicks to long holds.
for (my $t = 0; $t < $end; $t += r (5, 120))
{
    my $ch = r (0, 15);
    for (1 .. (rand () < 0.1 ? r (3, 12) : 1))
    {
        my $note = r (21, 108);
        my $length = rand () < 0.8 ? r (10, 600) : r (600, 4000);
        at ($t, 0x90 | $ch, $note, r (1, 127));
        at (($t + $length < $end ? $t + $length : $end - 1), 0x80 | $ch, $note, r (0, 127));
    }
}

# The wheel every 4 ms on one channel or another; now and then slammed end to end.
for (my $t = 0; $t < $end; $t += 4)
{
    my $ch = r (0, 3);
    my $value = rand () < 0.05 ? (rand () < 0.5 ? 0 : 16383) : int (8192 + 8191 * sin ($t / 700.0 + $ch));
    at ($t, 0xE0 | $ch, $value & 0x7F, $value >> 7);
}

# Pedal storms, controller sweeps, program changes and the odd all-notes-off.
for (my $t = 0; $t < $end; $t += r (20, 900))
{
    my $ch = r (0, 15);
    my $kind = rand ();
    if    ($kind < 0.45) { at ($t, 0xB0 | $ch, 64, rand () < 0.5 ? 127 : 0); }
    elsif ($kind < 0.60) { at ($t, 0xB0 | $ch, 66, rand () < 0.5 ? 127 : 0); }
    elsif ($kind < 0.90) { at ($t, 0xB0 | $ch, (1, 7, 11, 74)[r (0, 3)], r (0, 127)); }
    elsif ($kind < 0.97) { at ($t, 0xC0 | $ch, r (0, 4)); }
    else                 { at ($t, 0xB0 | $ch, 123, 0); }
}

# The end: pedals up and every note off, so the tail can fade.
for my $ch (0 .. 15)
{
    at ($end, 0xB0 | $ch, 64, 0);
    at ($end, 0xB0 | $ch, 66, 0);
    at ($end, 0xB0 | $ch, 123, 0);
}

my $track = pack ('C*', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20);   # 500000 us per beat
my $last = 0;
for my $e (sort { $a->[0] <=> $b->[0] || $a->[1] <=> $b->[1] } @events)
{
    my $delta = $e->[0] - $last;
    $last = $e->[0];
    my @vlq = ($delta & 0x7F);
    while ($delta >>= 7) { unshift @vlq, 0x80 | ($delta & 0x7F); }
    $track .= pack ('C*', @vlq) . $e->[2];
}
$track .= pack ('C*', 0x00, 0xFF, 0x2F, 0x00);

open (my $fh, '>:raw', $path) or die "soak: cannot write $path: $!\n";
print $fh 'MThd', pack ('Nnnn', 6, 0, 1, 480), 'MTrk', pack ('N', length $track), $track;
close $fh;
printf STDERR "soak: %s, %d events over %d minutes\n", $path, scalar @events, $minutes;
PERL

log="$out/soak.log"
status=0
/usr/bin/time -v "$render" --plugin "$bundle" --midi "$midi" "${renderArgs[@]}" > "$out/summary.txt" 2> "$log" || status=$?

summary="$(tail -n 1 "$out/summary.txt")"
wall="$(sed -nE 's/.*Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)/\1/p' "$log")"
peakKb="$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$log")"

echo "soak: kelo-render ${renderArgs[*]}"
echo "soak: $summary"
echo "soak: wall time $wall, peak memory $((peakKb / 1024)) MiB"

if [ $status -ne 0 ]; then
    grep -v -E '^\s+(Command being timed|User time|System time|Percent|Elapsed|Average|Maximum|Major|Minor|Voluntary|Involuntary|Swaps|File system|Socket|Signals|Page size|Exit status)' "$log" >&2 || true
    echo "soak: kelo-render exited $status" >&2
    exit 1
fi

if ! grep -qE ', 0 non-finite samples' <<< "$summary"; then
    echo "soak: the output did not stay finite" >&2
    exit 1
fi
echo "soak: every sample finite"
