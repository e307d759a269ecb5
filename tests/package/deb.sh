#!/usr/bin/env bash
# The Debian package on a clean Debian system of the given release, as a user installs
# it: apt pulls in what it depends on, the bundle lands where hosts look, its libraries
# all resolve, kelo-render renders the demo phrase through the installed bundle to the
# same samples as this machine, and removing it leaves nothing behind.
#   deb.sh SUITE DIST RENDER BUNDLE [WITHOUT VALIDATOR]
# RENDER and BUNDLE are this machine's build of kelo-render and the plug-in, which render
# the reference. With WITHOUT, a package that apt is pinned never to install, the system
# stands in for a distribution that lacks it, and Steinberg's VALIDATOR runs there too,
# on the installed bundle.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/clean-system.sh"
needRoot "$@"

suite="$1" dist="$2" render="$3" bundle="$4" without="${5:-}" validator="${6:-}"
deb="$(cd "$dist" && ls tiv-kelo_*.deb)"
name="deb on $suite${without:+ without $without}"

openSystem "$suite"
if [ -n "$without" ]; then
    printf 'Package: %s\nPin: version *\nPin-Priority: -1\n' "$without" > "$system/etc/apt/preferences.d/without"
fi
reference="$systemBase/reference.wav"
"$render" --demo --float --plugin "$bundle" --out "$reference" > /dev/null
cp -- "$dist/$deb" "$system/tmp/"

fail()
{
    echo "$name: FAILED: $*" >&2
    exit 1
}

installed() { inSystem dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

inSystem apt-get update -qq
if [ -n "$without" ] && inSystem apt-get install -s -qq "$without" > /dev/null 2>&1 < /dev/null; then
    fail "apt would still install $without"
fi
before="$(installed)"
inSystem apt-get install -y "./tmp/$deb" > "$systemBase/apt.log" 2>&1 < /dev/null \
    || { cat "$systemBase/apt.log" >&2; fail "apt-get install ./$deb"; }
added="$(comm -13 <(echo "$before") <(installed))"

# Every package it brought in is something it needs, directly or through another.
needed="$(inSystem apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances tiv-kelo | grep -v '^ ' | tr -d '<>' | sort -u)"
extra="$(comm -23 <(echo "$added" | grep -vx tiv-kelo) <(echo "$needed"))"
[ -z "$extra" ] || fail "it pulled in packages it does not need: $extra"
# dpkg configures a package only once everything it depends on is in place.
inSystem dpkg-query -W -f='${db:Status-Abbrev}' tiv-kelo | grep -q '^ii' || fail "tiv-kelo is not configured"
inSystem apt-get check -qq > /dev/null 2>&1 || fail "apt-get check finds broken dependencies"
depends="$(inSystem dpkg-query -W -f='${Depends}' tiv-kelo)"
echo "$name: apt-get install ./$deb added $(echo "$added" | grep -cvx tiv-kelo) packages, all of them" \
    "dependencies (Depends: $depends): $(echo "$added" | grep -vx tiv-kelo | tr '\n' ' ')"

module="/usr/lib/vst3/TIV KELO.vst3/Contents/x86_64-linux/TIV KELO.so"
[ -f "$system$module" ] || fail "$module is not there"
[ "$(stat -c %a "$system$module")" = 644 ] || fail "$module has mode $(stat -c %a "$system$module"), not 644"
lddOut="$(inSystem ldd -r "$module" 2>&1)"
if grep -qE 'not found|undefined symbol' <<< "$lddOut"; then
    echo "$lddOut" >&2
    fail "ldd -r on the module"
fi
echo "$name: the bundle is in /usr/lib/vst3, and ldd -r resolves all $(grep -c '=>' <<< "$lddOut") of its libraries"

# kelo-render finds the installed bundle itself, as it would for the user.
inSystem kelo-render --demo --float --out /tmp/demo.wav > "$systemBase/render.txt" || fail "kelo-render --demo"
cmp -s "$reference" "$system/tmp/demo.wav" || fail "the demo phrase rendered there differs from this machine's"
echo "$name: kelo-render renders the demo phrase there to the same samples as here: $(cat "$systemBase/render.txt")"

if [ -n "$validator" ]; then
    cp -- "$validator" "$system/tmp/validator"
    cp -- "$here/../validate.sh" "$system/tmp/"
    inSystem bash /tmp/validate.sh /tmp/validator "/usr/lib/vst3/TIV KELO.vst3" > "$systemBase/validator.txt" \
        || { cat "$systemBase/validator.txt" >&2; fail "the validator on the installed bundle"; }
    echo "$name: the validator on the installed bundle: $(tail -n 1 "$systemBase/validator.txt")"
fi

files="$(inSystem dpkg-query -L tiv-kelo)"
inSystem apt-get remove --purge -y -qq tiv-kelo > /dev/null 2>&1 < /dev/null || fail "apt-get remove --purge tiv-kelo"
inSystem dpkg-query -W -f='${db:Status-Abbrev}' tiv-kelo 2> /dev/null | grep -q '^ii' && fail "still installed after removal"
left=""
while IFS= read -r file; do
    case "$file" in
        /usr/lib/vst3/* | /usr/share/doc/tiv-kelo* | /usr/bin/kelo-render) [ ! -e "$system$file" ] || left+=" $file" ;;
    esac
done <<< "$files"
[ -z "$left" ] || fail "left behind after removal:$left"
[ ! -e "$system/usr/lib/vst3" ] || fail "/usr/lib/vst3 is left behind, empty or not"
echo "$name: apt-get remove --purge leaves none of its $(wc -l <<< "$files") files and folders behind"
