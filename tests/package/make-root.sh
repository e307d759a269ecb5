#!/usr/bin/env bash
# Prints the path of a tarball of a minimal Debian system of the given release, made with
# debootstrap --variant=minbase from the machine's own Debian mirror and kept in the
# cache folder, so that only the first run pays for it (2 to 3 minutes, about 215 MB).
# Given packages, the tarball is the minimal system with them installed by apt (without
# what they only recommend), named after the list, so that another list makes another
# tarball (trixie with ardour: about 2 to 3 minutes once more, about 800 MB).
#   make-root.sh SUITE [PACKAGE...]       (SUITE: bookworm, trixie)
# Needs root, as debootstrap and chroot do.
set -euo pipefail

suite="$1"
shift
packages=("$@")
here="$(dirname "${BASH_SOURCE[0]}")"
cache="${KELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiv-kelo}/roots"
mkdir -p "$cache"

name="$suite-minbase"
if [ ${#packages[@]} -gt 0 ]; then
    key="$(printf '%s\n' "${packages[@]}" | sort -u | sha256sum | cut -c1-12)"
    name="$suite-$key"
fi
tarball="$cache/$name.tar"

# One maker at a time; a second waits and takes the first one's tarball.
exec 9> "$cache/.$name.lock"
flock 9

if [ ! -f "$tarball" ]; then
    work="$(mktemp -d "$cache/.$name.XXXXXX")"
    cleanUp()
    {
        umount "$work/root/proc" 2> /dev/null || true
        rm -rf --one-file-system "$work"
    }
    trap cleanUp EXIT
    mkdir "$work/root"
    if [ ${#packages[@]} -eq 0 ]; then
        mirror="$(bash "$here/../../scripts/debian-mirror.sh")"
        echo "make-root: making a clean $suite system from $mirror (once; cached as $tarball)" >&2
        if ! debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
            "$suite" "$work/root" "$mirror" > "$work/make.log" 2>&1; then
            tail -n 20 "$work/make.log" >&2
            echo "make-root: debootstrap of $suite failed" >&2
            exit 1
        fi
    else
        base="$(bash "${BASH_SOURCE[0]}" "$suite")"
        echo "make-root: installing ${packages[*]} into a clean $suite system (once; cached as $tarball)" >&2
        tar --numeric-owner -C "$work/root" -xf "$base"
        cp /etc/resolv.conf "$work/root/etc/resolv.conf"
        mount -t proc proc "$work/root/proc"
        if ! chroot "$work/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive sh -c 'apt-get update -qq && apt-get install -y -q --no-install-recommends "$@"' \
            sh "${packages[@]}" > "$work/make.log" 2>&1 < /dev/null; then
            tail -n 20 "$work/make.log" >&2
            echo "make-root: installing ${packages[*]} into $suite failed" >&2
            exit 1
        fi
        umount "$work/root/proc"
    fi
    chroot "$work/root" apt-get clean
    tar --numeric-owner -C "$work/root" -cf "$work/root.tar" .
    mv "$work/root.tar" "$tarball"
fi

echo "$tarball"
