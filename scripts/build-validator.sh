#!/usr/bin/env bash
# Builds Steinberg's VST3 `validator` from Debian's vst3sdk source package
# (trixie), for checking our plug-in bundle. Safe to run again: a finished
# build is reused and the script returns at once.
#
#   KELO_CACHE   where sources and the build are kept (default ~/.cache/tiv-kelo)
#
# Prints the absolute path of the validator on its last line of stdout; all
# other output goes to stderr. Usage: validator path/to/Plugin.vst3 (the bundle
# folder); it exits 0 when all tests pass and 255 on a failure.
set -euo pipefail

# Callers capture stdout, so keep it for the final path only.
exec 3>&1 1>&2

# shellcheck source=scripts/privileges.sh
source "$(dirname "${BASH_SOURCE[0]}")/privileges.sh"

# A fresh machine may lack the build tools: through sudo for a user, directly as root.
installPackages build-validator "Building Steinberg's VST3 validator" cmake ninja-build g++

# The rest belongs to the user behind sudo, not to root.
if [ -n "$invoker" ]; then
    asInvoker bash "${BASH_SOURCE[0]}" "$@" >&3
    exit
fi

cache="${KELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiv-kelo}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd -P)"

upstream="3.7.10.14+~4.13.3"
debianVersion="$upstream-4"
srcDir="$cache/vst3sdk-$upstream"
buildDir="$cache/vst3sdk-build"
validator="$buildDir/bin/Release/validator"
# Ninja keeps the binary when its post-link selftest fails, so trust a stamp.
stamp="$buildDir/validator.ok"

if [ -x "$validator" ] && [ -f "$stamp" ]; then
    echo "$validator" >&3
    exit 0
fi

# sha256  file
tarballs="\
b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb  vst3sdk_$upstream.orig-base.tar.gz
f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349  vst3sdk_$upstream.orig-cmake.tar.gz
fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a  vst3sdk_$upstream.orig-pluginterfaces.tar.gz
ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335  vst3sdk_$upstream.orig-public-sdk.tar.gz
5a7673c7b22a66086a6749a0c7ff447fcfc4a10d2c2013d58ff1320be4e8456f  vst3sdk_$upstream.orig-vstgui4.tar.gz
0c9fa7b578f8549d6ce6efeb427e9c7df8ca0e018bea13a523b78bb167663b81  vst3sdk_$upstream.orig.tar.gz"

# Trixie sources through a private apt configuration, so the system's own
# package sources stay untouched. Shared with scripts/setup.sh.
aptDir="$cache/apt"
aptOpts=(
    -o "Dir::Etc::SourceList=$aptDir/sources.list"
    -o "Dir::Etc::SourceParts=$aptDir/sourceparts"
    -o "Dir::State::Lists=$aptDir/lists"
    -o "Dir::Cache=$aptDir/cache"
    -o "Dir::State::status=$aptDir/status"
    -o "APT::Sandbox::User=root"   # used by root only, as in scripts/setup.sh
)

privateApt()
{
    mkdir -p "$aptDir/lists/partial" "$aptDir/cache/archives/partial" "$aptDir/sourceparts"
    [ -f "$aptDir/status" ] || touch "$aptDir/status"
    if [ ! -f "$aptDir/sources.list" ]; then
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
            > "$aptDir/sources.list"
    fi
    if ! compgen -G "$aptDir/lists/*_source_Sources*" >/dev/null; then
        apt-get "${aptOpts[@]}" update -qq
    fi
}

# Lists the tarballs that are missing or whose checksum is wrong.
badTarballs()
{
    local sum file
    while read -r sum file; do
        if [ ! -f "$file" ] || [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$sum" ]; then
            echo "$file"
        fi
    done <<< "$tarballs"
}

downloadTarballs()
(
    local bad sum file mirror
    mkdir -p "$cache/vst3src"
    cd "$cache/vst3src"
    bad="$(badTarballs)"
    [ -n "$bad" ] || return 0

    # Partial or corrupt leftovers would otherwise be trusted by apt.
    xargs -r rm -f <<< "$bad"
    privateApt
    # The mirror answers 404 for the .dsc and .debian.tar.xz, so apt fails
    # after fetching the tarballs; only the tarballs are needed.
    apt-get "${aptOpts[@]}" source --download-only -qq "vst3sdk=$debianVersion" \
        || echo "build-validator: apt-get source reported errors (expected for the .dsc); checking tarballs"

    # Should trixie drop this revision, the tarballs remain in the pool.
    mirror="$(grep -m1 -oE 'https?://[^ ]+' "$aptDir/sources.list")"
    for file in $(badTarballs); do
        sum="$(awk -v f="$file" '$2 == f { print $1 }' <<< "$tarballs")"
        /usr/lib/apt/apt-helper "${aptOpts[@]}" download-file \
            "${mirror%/}/pool/main/v/vst3sdk/${file//+/%2b}" "$file" "SHA256:$sum" || true
    done

    bad="$(badTarballs)"
    if [ -n "$bad" ]; then
        echo "build-validator: missing or corrupt after download: ${bad//$'\n'/ }"
        exit 1
    fi
)

# The pinned checksums are the trust anchor; the signed Sources index is a
# second opinion, so a tarball it does not list only warns.
crossCheckIndex()
{
    local index sums="" sum file
    for index in "$aptDir"/lists/*_source_Sources*; do
        [ -f "$index" ] || continue
        sums+="$(/usr/lib/apt/apt-helper cat-file "$index" | awk '
            /^Package:/ { pkg = $2 }
            /^$/ { pkg = "" }
            /^[^ ]/ { inSums = ($1 == "Checksums-Sha256:"); next }
            pkg == "vst3sdk" && inSums { print $1 "  " $3 }
        ')"$'\n'
    done
    if [ -z "${sums//$'\n'/}" ]; then
        echo "build-validator: warning: no vst3sdk entry in a Sources index under $aptDir/lists"
        return 0
    fi
    while read -r sum file; do
        if awk -v f="$file" -v s="$sum" '$2 == f && $1 != s { bad = 1 } END { exit !bad }' <<< "$sums"; then
            echo "build-validator: $file does not match the signed Sources index"
            exit 1
        elif ! grep -qxF "$sum  $file" <<< "$sums"; then
            echo "build-validator: warning: $file not listed in the Sources index"
        fi
    done <<< "$tarballs"
}

unpack()
{
    local tmp="$srcDir.tmp" component
    [ -f "$srcDir/.complete" ] && return 0
    rm -rf "$tmp" "$srcDir"
    mkdir -p "$tmp"
    tar -xzf "$cache/vst3src/vst3sdk_$upstream.orig.tar.gz" -C "$tmp" --strip-components=1
    for component in base cmake pluginterfaces public-sdk vstgui4; do
        mkdir -p "$tmp/$component"
        tar -xzf "$cache/vst3src/vst3sdk_$upstream.orig-$component.tar.gz" \
            -C "$tmp/$component" --strip-components=1
    done
    # Debian renames the public.sdk submodule; the SDK's CMake expects the old name.
    ln -s public-sdk "$tmp/public.sdk"
    touch "$tmp/.complete"
    mv "$tmp" "$srcDir"
}

build()
{
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    # Only the validator is wanted: no GUI, no examples, and nothing linked
    # into ~/.vst3.
    cmake -S "$srcDir" -B "$buildDir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
        -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
        -DSMTG_CREATE_PLUGIN_LINK=OFF \
        "${launcher[@]}"
    # The validator runs its own -selftest after linking.
    cmake --build "$buildDir" --target validator -- -j2
}

# Parallel callers (e.g. test runners) would otherwise unpack and build over
# each other; the winner's result is reused.
exec 9> "$cache/vst3sdk.lock"
flock 9
if [ -x "$validator" ] && [ -f "$stamp" ]; then
    echo "$validator" >&3
    exit 0
fi

downloadTarballs
crossCheckIndex
unpack
build

if [ ! -x "$validator" ]; then
    echo "build-validator: build finished but $validator is missing"
    exit 1
fi
touch "$stamp"
echo "$validator" >&3
