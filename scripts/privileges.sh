# shellcheck shell=bash disable=SC2034
# Sourced by the set-up, install and test scripts: who runs what.
#
# Only Debian packages (and a copy into a system folder) need root. A user runs the
# scripts as themselves and they ask sudo for those steps alone; root (CI, containers)
# runs everything directly. Run through sudo anyway, they work for the user behind it
# (SUDO_USER): the root steps as root, everything else as that user, with their home,
# so that nothing in the checkout or in that home ends up belonging to root.
#
# Sets: invoker, invokerUid, invokerGid, invokerHome (the user behind sudo, empty when
# not run through sudo for someone else), and userName, userUid, userHome (whom the
# build, the caches and the bundle are for, either way).

invoker=""
invokerUid=""
invokerGid=""
invokerHome=""
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    invoker="$SUDO_USER"
    invokerUid="${SUDO_UID:-$(id -u "$invoker")}"
    invokerGid="${SUDO_GID:-$(id -g "$invoker")}"
    invokerHome="$(getent passwd "$invoker" | cut -d: -f6)"
    if [ -z "$invokerHome" ] || [ ! -d "$invokerHome" ]; then
        echo "${0##*/}: run through sudo for $invoker, whose home folder '$invokerHome' is not there" >&2
        exit 1
    fi
fi

if [ -n "$invoker" ]; then
    userName="$invoker"
    userUid="$invokerUid"
    userHome="$invokerHome"
else
    userName="$(id -un)"
    userUid="$(id -u)"
    userHome="$HOME"
fi

# Runs a command as the user behind sudo, with their home and groups; as ourselves
# when not run through sudo for someone else. The environment passes on, minus what
# points into root's home.
asInvoker()
{
    if [ -z "$invoker" ]; then
        "$@"
        return
    fi
    setpriv --reuid="$invokerUid" --regid="$invokerGid" --init-groups -- \
        env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u MAIL \
        HOME="$invokerHome" USER="$invoker" LOGNAME="$invoker" "$@"
}

# Runs a command as root: directly when we are root, else through sudo (which may ask
# for a password; say why before calling this).
asRoot()
{
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo -- "$@"
    fi
}

# Whether asRoot can work here: true for root, and for a user when sudo is installed.
canBecomeRoot()
{
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null
}

# Installs those of the named Debian packages that are missing: directly as root, or
# through sudo apt-get after saying why and which. Without sudo it stops and names the
# command to run as root.
#   installPackages WHO WHY PACKAGE...
installPackages()
{
    local who="$1" why="$2" p
    shift 2
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    local command="apt-get install --no-install-recommends ${missing[*]}"
    echo "$who: $why needs these Debian packages, which are not installed:" >&2
    printf '%s\n' "${missing[*]}" | fold -s -w 76 | sed 's/^/    /' >&2
    if ! canBecomeRoot; then
        echo "$who: installing them needs root, and sudo is not installed. As root, run" >&2
        echo "    apt-get update && $command" >&2
        echo "then run this again." >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "$who: installing them with sudo apt-get; sudo may ask for your password." >&2
    fi
    if ! asRoot env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 \
        || ! asRoot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >&2; then
        echo "$who: the packages could not be installed. As root, run" >&2
        echo "    apt-get update && $command" >&2
        echo "then run this again." >&2
        exit 1
    fi
}

# Earlier versions of the scripts ran under sudo and left root's files in the build
# and output folders, which a user's build cannot overwrite. Run through sudo, such a
# folder is given back to the user behind it; a user is told how; root needs nothing.
#   reclaimFromRoot WHO FOLDER...
reclaimFromRoot()
{
    local who="$1" dir stray
    shift
    [ "$userUid" -ne 0 ] || return 0
    for dir in "$@"; do
        [ -e "$dir" ] || continue
        stray="$(find "$dir" -uid 0 -print -quit)"
        [ -n "$stray" ] || continue
        if [ -n "$invoker" ]; then
            chown -R -h "$invokerUid:$invokerGid" "$dir"
            echo "$who: $dir held root's files from an earlier run under sudo; it now belongs to $invoker." >&2
        else
            echo "$who: $stray belongs to root, left by an earlier run under sudo. Give it back with" >&2
            echo "    sudo chown -R $userName: '$dir'" >&2
            echo "and run this again." >&2
            exit 1
        fi
    done
}
