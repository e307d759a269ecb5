#!/usr/bin/env bash
# The newest glibc and libstdc++ symbol versions the packaged module and kelo-render
# use, read with objdump -T, must not rise above the floor the README states.
#   floor.sh DIST README
set -euo pipefail
dist="$1" readme="$2"

statedGlibc="$(grep -m1 -oE 'GLIBC_[0-9.]+[0-9]' "$readme" || true)"
statedCxx="$(grep -m1 -oE 'GLIBCXX_[0-9.]+[0-9]' "$readme" || true)"
if [ -z "$statedGlibc" ] || [ -z "$statedCxx" ]; then
    echo "floor: the README states no GLIBC_ and GLIBCXX_ floor" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$dist"/tiv-kelo_*.deb "$work/deb"
mkdir "$work/tar"
tar -xzf "$dist"/tiv-kelo-*-linux-x86_64.tar.gz -C "$work/tar"

newest() { objdump -T "$2" | grep -oE "\\b$1_[0-9.]+[0-9]" | sort -V | tail -n 1; }
higher() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" != "$2" ]; }

status=0
while IFS= read -r -d '' binary; do
    glibc="$(newest GLIBC "$binary")"
    cxx="$(newest GLIBCXX "$binary")"
    echo "floor: ${binary#"$work"/} needs $glibc and $cxx"
    for pair in "$glibc $statedGlibc" "$cxx $statedCxx"; do
        read -r need stated <<< "$pair"
        if higher "$need" "$stated"; then
            echo "floor: $need is above the README's $stated: lower it, or raise the stated floor" >&2
            status=1
        fi
    done
done < <(find "$work" -type f \( -name 'TIV KELO.so' -o -name kelo-render \) -print0 | sort -z)
[ "$status" -eq 0 ] && echo "floor: within the README's $statedGlibc and $statedCxx"
exit "$status"
