#!/usr/bin/env bash
# The main job: installs what the build needs, builds TIV KELO and installs the
# VST3 bundle into ~/.vst3, where DAWs on Linux look for it. Then renders the demo
# phrase through each factory program with kelo-render, from the installed bundle,
# into out/demo/<program>.wav and .png.
#
# Run it as yourself. Only missing Debian packages (and, with --system, the copy into
# the system's folder) need root, and come through sudo; root runs them directly.
# Run through sudo anyway, it installs for the user behind sudo: packages as root,
# everything else as that user (scripts/privileges.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/privileges.sh"
source "$root/scripts/checkout-path.sh"
requireBuildablePath install checkout "$root"

usage()
{
    cat <<'EOF'
Usage: bash scripts/install.sh [--system] [--uninstall]

Builds TIV KELO in build/ and installs the VST3 bundle for you, as
~/.vst3/TIV KELO.vst3, then renders a demo phrase through each factory program
into out/demo. Debian packages the build needs that are missing are installed
first, with sudo apt-get (sudo asks for your password). Run it as yourself, not
through sudo; run through sudo, it still installs for the user behind sudo.

  --system     install for every user on this machine, as
               /usr/local/lib/vst3/TIV KELO.vst3 (the copy runs through sudo)
  --uninstall  remove the bundle an install put in place: yours in ~/.vst3, or
               with --system the one in /usr/local/lib/vst3
  -h, --help   show this help

Environment: KELO_BUILD_DIR (the build folder, default build/ in the checkout),
KELO_CACHE (downloaded sources, default ~/.cache/tiv-kelo).
EOF
}

system=0
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --system) system=1 ;;
        --uninstall) uninstall=1 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "install: unknown option: $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

bundleName="TIV KELO.vst3"
userDest="$userHome/.vst3"
systemDest=/usr/local/lib/vst3
if [ "$system" -eq 1 ]; then
    dest="$systemDest"
    other="$userDest"
else
    dest="$userDest"
    other="$systemDest"
fi

# Runs a command as whoever may write into $dest: root for the system's folder, the
# user otherwise.
asOwnerOfDest()
{
    if [ "$system" -eq 1 ]; then
        asRoot "$@"
    else
        asInvoker "$@"
    fi
}

# Stops early, before a long build, when the system's folder cannot be written.
checkRootForSystem()
{
    local what="$1"
    [ "$system" -eq 1 ] || return 0
    canBecomeRoot && return 0
    echo "install: $what $systemDest needs root, and sudo is not installed." >&2
    if [ "$uninstall" -eq 1 ]; then
        echo "As root, run:  rm -rf '$systemDest/$bundleName'" >&2
    else
        echo "Install it for yourself (bash scripts/install.sh), then as root copy it from there:" >&2
        echo "    mkdir -p '$systemDest' && cp -r '$userDest/$bundleName' '$systemDest/'" >&2
    fi
    exit 1
}

if [ "$uninstall" -eq 1 ]; then
    target="$dest/$bundleName"
    if [ ! -e "$target" ] && [ ! -L "$target" ]; then
        echo "Nothing to remove: $target is not there."
        exit 0
    fi
    checkRootForSystem "Removing KELO from"
    if [ "$system" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
        echo "install: removing KELO from $systemDest needs root; sudo may ask for your password." >&2
    fi
    asOwnerOfDest rm -rf -- "$target"
    echo "Removed: $target"
    exit 0
fi

checkRootForSystem "Installing KELO into"

# Compiler-cache hits across build folders and clones of the repository, debug
# builds (the sanitizer trees) included.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
build="${KELO_BUILD_DIR:-$root/build}"
demo="$root/out/demo"
requireBuildablePath install "build folder" "$build"

if [ -n "$invoker" ]; then
    if [ "$system" -eq 1 ]; then
        echo "install: run through sudo: packages as root, then the build as $invoker (home $invokerHome), then KELO into $systemDest for every user." >&2
    else
        echo "install: run through sudo: packages as root, then the build and KELO's installation for $invoker (home $invokerHome)." >&2
    fi
    if ! asInvoker test -w "$root"; then
        echo "install: $invoker cannot write to $root, where the build goes" >&2
        exit 1
    fi
fi

reclaimFromRoot install "$build" "$root/out"

# Packages as root; the download and the patched framework for the user.
juceDir="$(bash "$root/scripts/setup.sh" | tail -n 1)"

asInvoker cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_JUCE_DIR="$juceDir"
asInvoker cmake --build "$build" --target kelo_VST3

bundle="$(find "$build/source/plugin/kelo_artefacts" -maxdepth 3 -type d -name "$bundleName" | head -n 1)"
if [ -z "$bundle" ]; then
    echo "install: the build made no $bundleName under $build/source/plugin/kelo_artefacts" >&2
    exit 1
fi

if [ "$system" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
    echo "install: copying KELO into $systemDest for every user needs root; sudo may ask for your password." >&2
fi
# Replaces the installed bundle with the built one; in the system's folder it is
# made readable for every user whatever the builder's umask.
# shellcheck disable=SC2016 # expanded by the inner shell
asOwnerOfDest bash -c '
    set -euo pipefail
    dest="$1" bundle="$2" forEveryone="$3"
    mkdir -p "$dest"
    rm -rf -- "$dest/${bundle##*/}"
    cp -r -- "$bundle" "$dest/"
    if [ "$forEveryone" -eq 1 ]; then
        chmod -R u+rwX,go+rX,go-w -- "$dest/${bundle##*/}"
    fi
' install "$dest" "$bundle" "$system"

if [ "$system" -eq 1 ]; then
    echo "Installed for every user: $dest/$bundleName"
elif [ -n "$invoker" ]; then
    echo "Installed for $invoker: $dest/$bundleName"
else
    echo "Installed: $dest/$bundleName"
fi
# Earlier versions of this script, run through sudo, installed KELO for root.
if [ -n "$invoker" ] && [ -e "$HOME/.vst3/$bundleName" ] && [ "$HOME" != "$invokerHome" ]; then
    echo "install: note: an earlier run through sudo installed KELO for root, as $HOME/.vst3/$bundleName," \
        "where no DAW of $invoker's looks; 'sudo rm -rf \"$HOME/.vst3/$bundleName\"' removes it." >&2
fi
if [ -e "$other/$bundleName" ]; then
    flag=""
    [ "$system" -eq 1 ] || flag=" --system"
    echo "install: note: KELO is also installed as $other/$bundleName, so a DAW may list it twice;" \
        "'bash scripts/install.sh$flag --uninstall' removes that one." >&2
fi

# Hearing it without a DAW: the demo phrase through every factory program.
asInvoker cmake --build "$build" --target kelo-render
render="$build/tools/kelo-render"
asInvoker mkdir -p "$demo"

mapfile -t programs < <(asInvoker "$render" --list --plugin "$dest/$bundleName" \
    | sed -n '/^Programs/,$p' | tail -n +2 | sed -E 's/^[* ] +[0-9]+  //')
if [ ${#programs[@]} -eq 0 ]; then
    echo "install: kelo-render found no programs in $dest/$bundleName" >&2
    exit 1
fi

start=${EPOCHREALTIME/./}
for i in "${!programs[@]}"; do
    name="${programs[$i]}"
    slug="$(echo "$name" | tr '[:upper:]' '[:lower:]' | tr -cs 'a-z0-9' '-' | sed 's/-$//')"
    summary="$(asInvoker "$render" --demo --plugin "$dest/$bundleName" --program "$i" \
        --out "$demo/$slug.wav" --png "$demo/$slug.png")"
    printf '%-12s %s\n' "$name" "$summary"
done
ms=$(( (${EPOCHREALTIME/./} - start) / 1000 ))

printf 'Demo renders (%d programs, %d.%02d s): %s/<program>.wav and .png\n' \
    "${#programs[@]}" $((ms / 1000)) $((ms % 1000 / 10)) "$demo"
