#!/usr/bin/env bash
# Prints the path of a tarball of a minimal Debian system of the given release, made with
# debootstrap --variant=minbase from the machine's own Debian mirror and kept in the
# cache folder, so that only the first run pays for it (2 to 3 minutes, about 215 MB).
#   make-root.sh SUITE        (bookworm, trixie)
# Needs root, as debootstrap does.
set -euo pipefail

suite="$1"
cache="${KELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiv-kelo}/roots"
tarball="$cache/$suite-minbase.tar"
mkdir -p "$cache"

# One maker at a time; a second waits and takes the first one's tarball.
exec 9> "$cache/.$suite.lock"
flock 9

if [ ! -f "$tarball" ]; then
    mirror="$(bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/debian-mirror.sh")"
    work="$(mktemp -d "$cache/.$suite.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    echo "make-root: making a clean $suite system from $mirror (once; cached as $tarball)" >&2
    if ! debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        "$suite" "$work/root" "$mirror" > "$work/debootstrap.log" 2>&1; then
        tail -n 20 "$work/debootstrap.log" >&2
        echo "make-root: debootstrap of $suite failed" >&2
        exit 1
    fi
    chroot "$work/root" apt-get clean
    tar --numeric-owner -C "$work/root" -cf "$work/root.tar" .
    mv "$work/root.tar" "$tarball"
fi

echo "$tarball"
