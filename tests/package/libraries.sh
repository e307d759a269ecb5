#!/usr/bin/env bash
# The packaged module and kelo-render link (readelf -d, NEEDED) only libraries that every
# mainstream distribution ships under the same file name: glibc, the C++ runtime,
# FreeType, Fontconfig and the libpng and zlib that FreeType itself needs; X11 is opened
# at run time. No JPEG library (libjpeg.so.62 on Debian and Fedora, libjpeg.so.8 on
# Ubuntu and Arch), no ALSA, curl or browser. Neither has a RUNPATH, the archive carries
# no libraries, both downloads carry the same bytes, and the module exports only the
# VST3 entry points.
#   libraries.sh DIST
set -euo pipefail
dist="$1"

everywhere='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libfreetype\.so\.6|libfontconfig\.so\.1|libpng16\.so\.16|libz\.so\.1)$'
exports='GetPluginFactory ModuleEntry ModuleExit'

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$dist"/tiv-kelo_*.deb "$work/deb"
mkdir "$work/tar"
tar -xzf "$dist"/tiv-kelo-*-linux-x86_64.tar.gz -C "$work/tar"

status=0
fail()
{
    echo "libraries: $*" >&2
    status=1
}
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# check NAME BINARY
check()
{
    local name="$1" binary="$2" lib
    echo "libraries: $name needs $(needed "$binary" | tr '\n' ' ')"
    while IFS= read -r lib; do
        grep -qE "$everywhere" <<< "$lib" || fail "$name must not need $lib"
    done < <(needed "$binary")
    if readelf -d "$binary" | grep -qE '\((RUNPATH|RPATH)\)'; then
        fail "$name has a library search path: $(readelf -d "$binary" | grep -E '\((RUNPATH|RPATH)\)')"
    fi
}

debModule="$work/deb/usr/lib/vst3/TIV KELO.vst3/Contents/x86_64-linux/TIV KELO.so"
debRender="$work/deb/usr/bin/kelo-render"
bin="$work/tar/TIV KELO.vst3/Contents/x86_64-linux"
check "the .deb's module" "$debModule"
check "the .deb's kelo-render" "$debRender"

cmp -s "$debModule" "$bin/TIV KELO.so" || fail "the two downloads carry different modules"
cmp -s "$debRender" "$bin/kelo-render" || fail "the two downloads carry different kelo-render binaries"
other="$(cd "$bin" && find . -mindepth 1 ! -name 'TIV KELO.so' ! -name kelo-render | sed 's|^\./||')"
[ -z "$other" ] || fail "the archive carries more beside the module: $other"

defined="$(nm -D --defined-only "$debModule" | awk '{ print $3 }' | sort | paste -sd ' ')"
[ "$defined" = "$exports" ] || fail "the module exports '$defined', not '$exports'"

[ "$status" -ne 0 ] || echo "libraries: both binaries the same in both downloads, no RUNPATH, nothing carried beside them; the module exports $defined"
exit "$status"
