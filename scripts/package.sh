#!/usr/bin/env bash
# Makes the files a musician downloads, from the main command's Release build (built
# first when there is none), into dist/:
#
#   tiv-kelo_<version>_amd64.deb                Debian and Ubuntu: the bundle in
#                                               /usr/lib/vst3, kelo-render in /usr/bin
#   tiv-kelo-<version>-linux-x86_64.tar.gz      any distribution: TIV KELO.vst3, to unpack
#                                               into ~/.vst3, with kelo-render inside it
#   SHA256SUMS
#
# Run it as yourself: missing Debian packages come through sudo apt-get, the rest runs as
# you. Environment: KELO_BUILD_DIR (default build/), KELO_DIST_DIR (default dist/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/privileges.sh"
source "$root/scripts/checkout-path.sh"
requireBuildablePath package checkout "$root"

build="${KELO_BUILD_DIR:-$root/build}"
dist="${KELO_DIST_DIR:-$root/dist}"
requireBuildablePath package "build folder" "$build"
reclaimFromRoot package "$build" "$dist"

installPackages package "Packaging KELO" dpkg-dev binutils gzip tar help2man

if [ -n "$invoker" ]; then
    asInvoker bash "${BASH_SOURCE[0]}" "$@"
    exit
fi

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# The main command's build, reused as it is; configured first where there is none.
if [ ! -f "$build/CMakeCache.txt" ]; then
    juceDir="$(bash "$root/scripts/setup.sh" | tail -n 1)"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_JUCE_DIR="$juceDir"
fi
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    echo "package: $build is not a Release build; packages are made from Release builds only" >&2
    exit 1
fi
cmake --build "$build" --target kelo_VST3 kelo-render

bundleName="TIV KELO.vst3"
bundle="$(find "$build/source/plugin/kelo_artefacts" -maxdepth 3 -type d -name "$bundleName" | head -n 1)"
module="$(find "$bundle/Contents" -mindepth 2 -maxdepth 2 -name 'TIV KELO.so' | head -n 1)"
render="$build/tools/kelo-render"
if [ -z "$module" ] || [ ! -x "$render" ]; then
    echo "package: the build in $build has no bundle or no kelo-render" >&2
    exit 1
fi
platform="$(basename "$(dirname "$module")")" # x86_64-linux

version="$("$render" --version)"
version="${version##* }"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "package: kelo-render --version gave '$version', not a version" >&2
    exit 1
fi
changelogVersion="$(sed -n '1s/^tiv-kelo (\([^)]*\)).*/\1/p' "$root/packaging/changelog")"
if [ "$changelogVersion" != "$version" ]; then
    echo "package: packaging/changelog begins with $changelogVersion, the build is $version: add its entry" >&2
    exit 1
fi

arch="$(dpkg --print-architecture)"
deb="tiv-kelo_${version}_${arch}.deb"
archive="tiv-kelo-${version}-linux-x86_64.tar.gz"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The last commit's time on every file, so the same sources give the same packages.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

# A copy of the bundle as it ships: the module stripped and not executable (it is
# loaded, never run), everything readable by all.
stageBundle()
{
    local dest="$1"
    cp -r -- "$bundle" "$dest"
    strip --strip-unneeded -- "$dest/Contents/$platform/TIV KELO.so"
    find "$dest" -type d -exec chmod 0755 {} +
    find "$dest" -type f -exec chmod 0644 {} +
}

stageTool()
{
    install -m 0755 -- "$render" "$1"
    strip --strip-unneeded -- "$1"
}

# --- The Debian package ---
pkg="$work/deb"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/vst3" "$pkg/usr/bin" "$pkg/usr/share/doc/tiv-kelo" "$pkg/usr/share/man/man1"
stageBundle "$pkg/usr/lib/vst3/$bundleName"
stageTool "$pkg/usr/bin/kelo-render"
# The manual page is kelo-render's own --help, so the two never disagree.
help2man --no-info --section 1 --name "render MIDI through a VST3 instrument offline" "$render" \
    | gzip -9n > "$pkg/usr/share/man/man1/kelo-render.1.gz"
chmod 0644 "$pkg/usr/share/man/man1/kelo-render.1.gz"
# The copyright notice with the full licence text after it: AGPL-3 is not among the
# licences every Debian system carries in /usr/share/common-licenses.
cat -- "$root/packaging/copyright" "$root/LICENSE" > "$work/copyright"
install -m 0644 -- "$work/copyright" "$pkg/usr/share/doc/tiv-kelo/copyright"
gzip -9n < "$root/packaging/changelog" > "$pkg/usr/share/doc/tiv-kelo/changelog.gz"
chmod 0644 "$pkg/usr/share/doc/tiv-kelo/changelog.gz"

# Depends from the libraries the binaries link and the symbol versions they use.
mkdir -p "$work/shlibs/debian"
printf 'Source: tiv-kelo\n\nPackage: tiv-kelo\nArchitecture: any\n' > "$work/shlibs/debian/control"
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$pkg/usr/lib/vst3/$bundleName/Contents/$platform/TIV KELO.so" \
    -e"$pkg/usr/bin/kelo-render" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')" || {
    cat "$work/shlibdeps.log" >&2
    exit 1
}
if ! [[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9] ]]; then
    echo "package: dpkg-shlibdeps gave no versioned libc6 dependency: '$depends'" >&2
    cat "$work/shlibdeps.log" >&2
    exit 1
fi

cat > "$pkg/DEBIAN/control" <<EOF
Package: tiv-kelo
Version: $version
Architecture: $arch
Maintainer: TIV Audio <packages@tiv-audio.invalid>
Installed-Size: $(du -sk --apparent-size "$pkg/usr" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: compact subtractive synthesiser, VST3 instrument plug-in
 TIV KELO is an 8-voice polyphonic subtractive synthesiser for DAWs that load
 VST3 instruments (Ardour, REAPER, Bitwig and others): a band-limited oscillator
 with a sub-oscillator, a resonant low-pass filter, one envelope, glide and a
 drive stage, fourteen automatable parameters and five factory programs.
 .
 It also brings kelo-render, which renders MIDI through the plug-in offline.
EOF
(cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums)
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$work/$deb" > /dev/null

# --- The portable archive ---
# The same module and kelo-render as the Debian package, and nothing beside them: every
# library they need is one that every distribution ships under the same name.
tree="$work/tar"
mkdir -p "$tree"
stageBundle "$tree/$bundleName"
stageTool "$tree/$bundleName/Contents/$platform/kelo-render"
mkdir -p "$tree/$bundleName/licenses"
install -m 0644 -- "$root/packaging/README.txt" "$tree/$bundleName/README.txt"
install -m 0644 -- "$work/copyright" "$tree/$bundleName/licenses/tiv-kelo"

find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+w,go-w -C "$tree" -cf - "$bundleName" \
    | gzip -9n > "$work/$archive"

# --- Into dist/, with their checksums ---
# Only this build's downloads: another version's left there would be checked in their place.
mkdir -p "$dist"
rm -f -- "$dist"/tiv-kelo_*.deb "$dist"/tiv-kelo-*-linux-x86_64.tar.gz "$dist/SHA256SUMS"
mv -f -- "$work/$deb" "$work/$archive" "$dist/"
(cd "$dist" && sha256sum -- "$deb" "$archive" > SHA256SUMS)

for file in "$deb" "$archive"; do
    printf '%-40s %6s KiB\n' "$file" "$(( $(stat -c %s "$dist/$file") / 1024 ))"
done
echo "Depends: $depends"
echo "Packages and SHA256SUMS in $dist"
