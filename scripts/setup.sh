#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian bookworm. Run it as
# yourself: missing Debian packages come through sudo apt-get (directly as root), the
# framework's sources go into your cache folder. Run through sudo, the packages are
# installed as root and the rest is done for the user behind sudo.
# Safe to run again: installed packages and an already unpacked JUCE are kept.
#
#   KELO_CACHE   where downloaded sources are kept (default ~/.cache/tiv-kelo)
#   --tests      also what only the tests need: Ardour, the DAW they drive headless, gdb
#                for the stacks of an Ardour process that hangs, debootstrap, which makes
#                the clean systems the packages are tried on, lintian, Debian's own
#                check of a package, and clang 22 with its
#                sanitizer runtimes (from bookworm's security suite) for the
#                RealtimeSanitizer check
#
# Prints the JUCE source folder on its last line: the unpacked Debian tree with our
# own fixes from patches/juce applied.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/privileges.sh"

packages=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev xz-utils
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    zlib1g-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev
    xvfb xauth fonts-dejavu-core valgrind
    clang clang-format libclang-rt-14-dev llvm mda-lv2 patch
)
why="Building KELO"
if [ "${1:-}" = "--tests" ]; then
    packages+=(ardour gdb debootstrap lintian clang-22 libclang-rt-22-dev libtsan2)
    why="Building and testing KELO"
fi

installPackages setup "$why" "${packages[@]}"

# The rest belongs to the user behind sudo, not to root.
if [ -n "$invoker" ]; then
    asInvoker bash "${BASH_SOURCE[0]}" "$@"
    exit
fi

cache="${KELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiv-kelo}"
mkdir -p "$cache"

# Sources from Debian trixie, fetched through a private apt configuration so the
# system's own package sources stay untouched. Its folders belong to whoever runs
# this; apt drops to its sandbox user only when run as root, who keeps root here so
# that the downloads can be written. A user fetches as themselves.
privateApt()
{
    local dir="$cache/apt"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sourceparts"
    touch "$dir/status"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(bash "$root/scripts/debian-mirror.sh") trixie main" \
        > "$dir/sources.list"
    aptOpts=(
        -o "Dir::Etc::SourceList=$dir/sources.list"
        -o "Dir::Etc::SourceParts=$dir/sourceparts"
        -o "Dir::State::Lists=$dir/lists"
        -o "Dir::Cache=$dir/cache"
        -o "Dir::State::status=$dir/status"
        -o "APT::Sandbox::User=root"
    )
    if [ ! -f "$dir/.updated" ]; then
        apt-get "${aptOpts[@]}" update -qq >&2
        touch "$dir/.updated"
    fi
}

# Each line: sha256 and file name; fails when a file is missing or differs.
checkSums()
{
    local sum file
    while read -r sum file; do
        [ -n "$file" ] || continue
        if [ ! -f "$file" ] || [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$sum" ]; then
            echo "setup: checksum mismatch or missing file: $file" >&2
            return 1
        fi
    done
}

juceVersion=8.0.6+ds-2
juceDir="$cache/juce-8.0.6"
juceSums="
4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef juce_8.0.6+ds.orig.tar.xz
98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1 juce_8.0.6+ds-2.debian.tar.xz
875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58 juce_8.0.6+ds-2.dsc
"

if [ ! -f "$juceDir/.complete" ]; then
    mkdir -p "$cache/src"
    if ! (cd "$cache/src" && checkSums <<< "$juceSums" 2>/dev/null); then
        privateApt
        (cd "$cache/src" && apt-get "${aptOpts[@]}" source --download-only -qq "juce=$juceVersion" >&2)
    fi
    (cd "$cache/src" && checkSums <<< "$juceSums")
    rm -rf "$juceDir"
    dpkg-source -x "$cache/src/juce_$juceVersion.dsc" "$juceDir" >&2
    touch "$juceDir/.complete"
fi

# Our fixes to the framework, applied in name order to a copy of the pristine tree. The
# copy is named by the patch set's digest, so a changed patch gives a fresh tree; the
# build checks the digest it finds there (CMakeLists.txt).
patchSet="$(cd "$root/patches/juce" && LC_ALL=C sha256sum -- *.patch)"
digest="$(printf '%s\n' "$patchSet" | sha256sum | cut -c1-16)"
patchedDir="$juceDir-patched-$digest"

if [ ! -f "$patchedDir/.complete" ]; then
    rm -rf "$patchedDir" "$patchedDir.tmp"
    cp -a "$juceDir" "$patchedDir.tmp"
    rm -f "$patchedDir.tmp/.complete"
    for patchFile in "$root"/patches/juce/*.patch; do
        echo "setup: applying ${patchFile##*/}" >&2
        patch -d "$patchedDir.tmp" -p1 --forward --batch --quiet < "$patchFile" >&2
    done
    printf '%s\n' "$patchSet" > "$patchedDir.tmp/.kelo-patches"
    mv "$patchedDir.tmp" "$patchedDir"
    touch "$patchedDir/.complete"
fi

echo "$patchedDir"
