# shellcheck shell=bash
# Sourced by the package tests: a fresh, throwaway copy of a clean Debian system to try
# the packages on, as a user's new machine would be.
#
#   needRoot                 re-runs the test through sudo when not root, or says plainly
#                            that it was not run and why (exit 77: CTest shows it skipped)
#   openSystem SUITE [PACKAGE...]
#                            unpacks the cached system (with those packages installed, cached
#                            as well) into the folder $system, with /proc and the host's name
#                            resolution; removed again when the test ends
#   inSystem COMMAND...      runs a command inside it, as its root, in a clean environment

needRoot()
{
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo > /dev/null && sudo -n true 2> /dev/null; then
        exec sudo -n -- bash "$0" "$@"
    fi
    echo "NOT RUN: trying the packages on a clean system needs root (debootstrap and chroot)," \
        "and sudo cannot be used without a password here. Run the tests as root, or give this" \
        "user passwordless sudo." >&2
    exit 77
}

system=""
systemBase=""

closeSystem()
{
    [ -n "$systemBase" ] || return 0
    umount "$system/proc" 2> /dev/null || true
    rm -rf --one-file-system "$systemBase"
}

openSystem()
{
    local tarball
    tarball="$(bash "$(dirname "${BASH_SOURCE[0]}")/make-root.sh" "$@")"
    systemBase="$(mktemp -d)"
    trap closeSystem EXIT
    system="$systemBase/root"
    mkdir "$system"
    tar --numeric-owner -C "$system" -xf "$tarball"
    cp /etc/resolv.conf "$system/etc/resolv.conf"
    mount -t proc proc "$system/proc"
}

inSystem()
{
    chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
