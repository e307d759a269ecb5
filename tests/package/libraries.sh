#!/usr/bin/env bash
# The shared libraries the packaged module and kelo-render link (readelf -d, NEEDED) are
# only those every Linux desktop has, plus, in the Debian package, the system's image
# libraries; the portable archive carries those inside the bundle, found through a
# RUNPATH of $ORIGIN/lib, and nothing it carries needs more. No ALSA, curl or browser.
#   libraries.sh DIST
set -euo pipefail
dist="$1"

# glibc, the C++ runtime, FreeType, Fontconfig, zlib; X11 is opened at run time.
everywhere='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libfreetype\.so\.6|libfontconfig\.so\.1|libz\.so\.1|libX[A-Za-z0-9]*\.so\.[0-9]+)$'
imageLibraries='^(libpng16\.so\.16|libjpeg\.so\.62)$'

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$dist"/tiv-kelo_*.deb "$work/deb"
mkdir "$work/tar"
tar -xzf "$dist"/tiv-kelo-*-linux-x86_64.tar.gz -C "$work/tar"

status=0
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# check NAME BINARY ALLOWED-PATTERN...
check()
{
    local name="$1" binary="$2" lib ok pattern
    shift 2
    echo "libraries: $name needs $(needed "$binary" | tr '\n' ' ')"
    while IFS= read -r lib; do
        ok=0
        for pattern in "$@"; do
            grep -qE "$pattern" <<< "$lib" && ok=1
        done
        if [ "$ok" -eq 0 ]; then
            echo "libraries: $name must not need $lib" >&2
            status=1
        fi
    done < <(needed "$binary")
}

deb="$work/deb/usr/lib/vst3/TIV KELO.vst3/Contents/x86_64-linux/TIV KELO.so"
check "the .deb's module" "$deb" "$everywhere" "$imageLibraries"
check "the .deb's kelo-render" "$work/deb/usr/bin/kelo-render" "$everywhere" "$imageLibraries"

bin="$work/tar/TIV KELO.vst3/Contents/x86_64-linux"
carried="^($(cd "$bin/lib" && ls | sed 's/[.+]/\\&/g' | paste -sd '|'))$"
echo "libraries: the archive carries $(cd "$bin/lib" && ls | tr '\n' ' ')"
for binary in "TIV KELO.so" kelo-render; do
    check "the archive's $binary" "$bin/$binary" "$everywhere" "$carried"
    runpath="$(readelf -d "$bin/$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    if [ "$runpath" != '$ORIGIN/lib' ]; then
        echo "libraries: the archive's $binary has RUNPATH '$runpath', not \$ORIGIN/lib" >&2
        status=1
    fi
done
for lib in "$bin"/lib/*; do
    grep -qE "$imageLibraries" <<< "${lib##*/}" || { echo "libraries: the archive carries ${lib##*/}" >&2; status=1; }
    check "the archive's ${lib##*/}" "$lib" "$everywhere" "$carried"
done
exit "$status"
