#!/usr/bin/env bash
# The portable archive on a clean Debian system with nothing added but FreeType and
# Fontconfig (and what they bring): unpacked into ~/.vst3 as the README says, its module
# resolves every library from the system, no JPEG library among them, and its
# kelo-render renders the demo phrase to the same samples as this machine.
#   archive.sh SUITE DIST RENDER BUNDLE
# RENDER and BUNDLE are this machine's build of kelo-render and the plug-in, which render
# the reference.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/clean-system.sh"
needRoot "$@"

suite="$1" dist="$2" render="$3" bundle="$4"
archive="$(cd "$dist" && ls tiv-kelo-*-linux-x86_64.tar.gz)"
name="archive on $suite"

fail()
{
    echo "$name: FAILED: $*" >&2
    exit 1
}

openSystem "$suite"
reference="$systemBase/reference.wav"
"$render" --demo --float --plugin "$bundle" --out "$reference" > /dev/null
inSystem apt-get update -qq
inSystem apt-get install -y -qq --no-install-recommends libfreetype6 libfontconfig1 > /dev/null 2>&1 < /dev/null \
    || fail "installing FreeType and Fontconfig"
if inSystem ldconfig -p | grep -E 'libjpeg'; then
    fail "the system has a JPEG library, so the test cannot show that the module needs none"
fi

mkdir -p "$system/root/.vst3"
tar -xzf "$dist/$archive" -C "$system/root/.vst3"
bin="/root/.vst3/TIV KELO.vst3/Contents/x86_64-linux"
lddOut="$(inSystem ldd -r "$bin/TIV KELO.so" 2>&1)"
if grep -qE 'not found|undefined symbol' <<< "$lddOut"; then
    echo "$lddOut" >&2
    fail "ldd -r on the module"
fi
echo "$name: unpacked into ~/.vst3; ldd -r resolves all $(grep -c '=>' <<< "$lddOut") of the module's libraries from the system, none of them a JPEG library"

inSystem "$bin/kelo-render" --demo --float --out /tmp/demo.wav > "$systemBase/render.txt" || fail "kelo-render --demo"
cmp -s "$reference" "$system/tmp/demo.wav" || fail "the demo phrase rendered there differs from this machine's"
echo "$name: its kelo-render renders the demo phrase to the same samples as here: $(cat "$systemBase/render.txt")"
