#!/usr/bin/env bash
# Every package the .deb depends on exists under that name, at a version that meets the
# bound, in each release it promises to install on: Debian 12 and 13, Ubuntu 22.04 and
# 24.04. A name one of them lacks (libjpeg62-turbo is Debian's alone; Ubuntu ships
# libjpeg-turbo8) leaves apt there with an unmet dependency.
#   depends.sh DIST
set -euo pipefail
dist="$1"

# Each name: the oldest version among the four, then each release's, as Debian's package
# pages (bookworm, trixie) and Ubuntu's (jammy, noble) show them, amd64; in trixie and
# noble, libpng16-16t64 provides libpng16-16 at its own version.
declare -A known=(
    [libc6]="2.35-0ubuntu3: bookworm 2.36, trixie 2.41, jammy 2.35, noble 2.39"
    [libstdc++6]="12-20220319-1ubuntu1: bookworm 12.2, trixie 14.2, jammy 12.3, noble 14.2"
    [libgcc-s1]="12-20220319-1ubuntu1: bookworm 12.2, trixie 14.2, jammy 12.3, noble 14.2"
    [libfreetype6]="2.11.1+dfsg-1ubuntu0.3: bookworm 2.12.1, trixie 2.13.3, jammy 2.11.1, noble 2.13.2"
    [libfontconfig1]="2.13.1-4.2ubuntu5: bookworm 2.14.1, trixie 2.15.0, jammy 2.13.1, noble 2.15.0"
    [libpng16-16]="1.6.37-3build5: bookworm 1.6.39, trixie 1.6.48 (libpng16-16t64), jammy 1.6.37, noble 1.6.43 (libpng16-16t64)"
    [zlib1g]="1:1.2.11.dfsg-2ubuntu9.2: bookworm 1.2.13, trixie 1.3.1, jammy 1.2.11, noble 1.3"
)

declare -A op=([">="]=ge [">>"]=gt ["="]=eq)
depends="$(dpkg-deb -f "$dist"/tiv-kelo_*.deb Depends)"
echo "depends: Depends: $depends"
status=0
while IFS= read -r dependency; do
    name="$(sed -E 's/^ *([^ (]+).*/\1/; s/:any$//' <<< "$dependency")"
    if [ -z "${known[$name]+set}" ]; then
        echo "depends: $name is not known to exist in Debian 12 and 13 and Ubuntu 22.04 and 24.04" >&2
        status=1
        continue
    fi
    oldest="${known[$name]%%: *}"
    if [[ "$dependency" =~ \((>=|>>|=)\ *([^\)]+)\) ]]; then
        relation="${BASH_REMATCH[1]}" bound="${BASH_REMATCH[2]// /}"
        if ! dpkg --compare-versions "$oldest" "${op[$relation]}" "$bound"; then
            echo "depends: $name $relation $bound, but the oldest release has $oldest" >&2
            status=1
            continue
        fi
    fi
    echo "depends: $dependency (${known[$name]#*: })"
done < <(tr ',|' '\n\n' <<< "$depends" | sed -E 's/^ +| +$//g' | grep -v '^$')
exit "$status"
