#!/usr/bin/env bash
# The main command, scripts/install.sh, run for an unprivileged user in a throwaway
# copy of the checkout, with the Debian packages already in place:
#
#   user  run by that user: a throwaway system account when we are root, else
#         ourselves with a scratch home folder;
#   sudo  run by root on that account's behalf, the way sudo starts it (SUDO_USER,
#         SUDO_UID, SUDO_GID, and HOME set to root's home, here a scratch folder).
#         Needs root; skipped otherwise (exit code 77).
#
# Either way the bundle must be in that user's ~/.vst3; the build, the framework's
# sources, the compiler cache and the demo renders must be theirs, in the copy and in
# their home; as root, nothing there may belong to anyone else; under sudo, root's home
# stays empty; and --uninstall must remove the bundle and nothing beside it.
#
# The invoking user's caches keep it short: their framework download seeds the user's
# cache folder (scripts/setup.sh checks its checksums), and their compiler cache serves
# as read-only remote storage (see seedCompilerCache).
#
#   run.sh user|sudo CHECKOUT
set -euo pipefail

mode="${1:-}"
checkout="$(cd "${2:?usage: run.sh user|sudo CHECKOUT}" && pwd)"
case "$mode" in
    user|sudo) ;;
    *) echo "usage: run.sh user|sudo CHECKOUT" >&2; exit 2 ;;
esac

if [ "$mode" = sudo ] && [ "$(id -u)" -ne 0 ]; then
    echo "install test: acting as sudo needs root; skipped"
    exit 77
fi

bundleName="TIV KELO.vst3"
# As root, in /tmp: the throwaway account must reach it, which a TMPDIR in root's home
# would not allow.
tmp="${TMPDIR:-/tmp}"
[ "$(id -u)" -ne 0 ] || tmp=/tmp
work="$(mktemp -d "$tmp/kelo-install-test.XXXXXX")"
chmod 755 "$work"
account=""
cleanup()
{
    rm -rf "$work"
    if [ -n "$account" ]; then
        userdel "$account" || echo "install test: could not remove the account $account" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The user: as root a throwaway system account whose home is a scratch folder (run
# through sudo, the scripts look the home up in the account database); else ourselves.
home="$work/home"
mkdir "$home"
if [ "$(id -u)" -eq 0 ]; then
    name="kelo-test-$$-$RANDOM"
    useradd --system --user-group --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$name"
    account="$name"
    uid="$(id -u "$account")"
    gid="$(id -g "$account")"
else
    name="$(id -un)"
    uid="$(id -u)"
    gid="$(id -g)"
fi

# The checkout as it stands, uncommitted changes included, without build trees and
# renders; handed to the user like their own clone.
copy="$work/kelo"
mkdir "$copy"
tar -C "$checkout" --anchored --exclude='./build*' --exclude=./out --exclude=./.cache \
    --exclude=./.git -cf - . | tar -C "$copy" --no-same-owner -xf -

# The framework's sources as the invoking user downloaded them, so the run needs no
# network; setup.sh still checks every file against its pinned sums.
invokerCache="${KELO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiv-kelo}"
mkdir -p "$home/.cache/tiv-kelo/src"
if compgen -G "$invokerCache/src/juce_*" >/dev/null; then
    cp -- "$invokerCache"/src/juce_* "$home/.cache/tiv-kelo/src/"
else
    echo "install test: no framework download in $invokerCache/src; the run fetches one"
fi

# A decoy beside the bundle, which --uninstall must leave alone.
mkdir -p "$home/.vst3/Other.vst3"
echo decoy > "$home/.vst3/Other.vst3/decoy"

if [ -n "$account" ]; then
    chown -R "$uid:$gid" "$copy" "$home"
fi

# The invoking user's compiler cache as read-only remote storage for the user's build.
# Bookworm's ccache (4.7) keeps an entry locally as DIR/X/Y/REST plus a type letter and
# reads remote file storage as DIR/XY/REST, so the entries are hard-linked here under
# those names: the user reads them through these folders even where the cache itself is
# private (root's), and the run cannot change them. Without it the run compiles all.
seed="$work/ccache-seed"
mkdir "$seed"
seedCompilerCache()
{
    local dir counts symlinks=""
    command -v ccache >/dev/null || return 1
    dir="$(ccache -k cache_dir)"
    [ -d "$dir" ] || return 1
    # A symbolic link does where a hard one cannot (another file system), but only when
    # the user is ourselves and can read the target. One process for what may be
    # thousands of links.
    [ -n "$account" ] || symlinks=1
    counts="$(cd "$dir" && find . -mindepth 2 -path ./tmp -prune -o -type f -name '*[MR]' -printf '%P\0' \
        | SOURCE="$dir" SEED="$seed" SYMLINKS="$symlinks" perl -0 -ne '
            chomp;
            (my $key = $_) =~ s{/}{}g;
            chop $key;
            my $folder = "$ENV{SEED}/" . substr($key, 0, 2);
            -d $folder or mkdir $folder or die "mkdir $folder: $!\n";
            my ($from, $to) = ("$ENV{SOURCE}/$_", "$folder/" . substr($key, 2));
            if (link($from, $to) or ($ENV{SYMLINKS} and symlink($from, $to))) { $linked++ } else { $skipped++ }
            END { printf "%d %d\n", $linked, $skipped }')"
    echo "install test: compiler cache $dir: ${counts% *} entries shared, ${counts#* } could not be linked"
    [ "${counts% *}" -gt 0 ]
}

# A clean environment but for the locale, which the compiler cache keys on: as in the
# invoking user's own builds.
environment=(PATH=/usr/local/bin:/usr/bin:/bin)
for variable in LANG LC_ALL LC_CTYPE LC_MESSAGES; do
    if [ -n "${!variable+set}" ]; then
        environment+=("$variable=${!variable}")
    fi
done
if seedCompilerCache; then
    environment+=("CCACHE_REMOTE_STORAGE=file:$seed|read-only")
else
    echo "install test: no compiler cache to share; the run compiles everything"
fi

# Root's home as sudo leaves it for the command: a scratch folder here, which the run
# must leave empty.
rootHome="$work/root-home"
mkdir -m 700 "$rootHome"

# Runs the main command with the given options, in the copy, the way the mode says.
runMain()
{
    local start=$SECONDS status=0
    echo "install test: bash scripts/install.sh $* ($mode: $name)"
    case "$mode" in
        user)
            if [ -n "$account" ]; then
                (cd "$copy" && setpriv --reuid="$uid" --regid="$gid" --init-groups -- \
                    env -i "${environment[@]}" HOME="$home" USER="$name" LOGNAME="$name" \
                    bash scripts/install.sh "$@") || status=$?
            else
                (cd "$copy" && env -i "${environment[@]}" HOME="$home" USER="$name" LOGNAME="$name" \
                    bash scripts/install.sh "$@") || status=$?
            fi
            ;;
        sudo)
            (cd "$copy" && env -i "${environment[@]}" \
                PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
                HOME="$rootHome" USER=root LOGNAME=root \
                SUDO_USER="$name" SUDO_UID="$uid" SUDO_GID="$gid" \
                SUDO_COMMAND="/usr/bin/bash scripts/install.sh $*" \
                bash scripts/install.sh "$@") || status=$?
            ;;
    esac
    echo "install test: finished with status $status after $((SECONDS - start)) s"
    return "$status"
}

problems=0
problem()
{
    echo "install test: FAILED: $*"
    problems=$((problems + 1))
}

log="$work/install.log"
if ! runMain 2>&1 | tee "$log"; then
    problem "the main command failed"
fi

bundle="$home/.vst3/$bundleName"
installed="Installed: $bundle"
[ "$mode" = sudo ] && installed="Installed for $name: $bundle"
grep -qxF "$installed" "$log" || problem "no line '$installed' in the output"

if [ -z "$(find "$bundle" -type f -name '*.so' -uid "$uid" 2>/dev/null)" ]; then
    problem "no plug-in module of $name's in $bundle"
fi
[ -f "$copy/build/CMakeCache.txt" ] || problem "no build in the copy's build/"
compgen -G "$home/.cache/tiv-kelo/juce-*-patched-*/.complete" >/dev/null \
    || problem "no patched framework in $name's cache folder"
if command -v ccache >/dev/null; then
    [ -d "$home/.cache/ccache" ] || problem "no compiler cache in $name's cache folder"
fi
renders=("$copy"/out/demo/*.wav)
if [ ! -f "${renders[0]}" ]; then
    problem "no demo renders in the copy's out/demo"
fi
for wav in "${renders[@]}"; do
    if [ -f "$wav" ] && [ ! -f "${wav%.wav}.png" ]; then
        problem "no picture beside $wav"
    fi
done

# Ownership: meaningful only when root ran this, since a user cannot make files
# another's.
if [ -n "$account" ]; then
    mapfile -t strays < <(find "$copy" "$home" ! -uid "$uid" -printf '%u %p\n')
    if [ ${#strays[@]} -gt 0 ]; then
        problem "${#strays[@]} files in the copy or in $name's home are not $name's, such as:"
        printf '    %s\n' "${strays[@]:0:10}"
    fi
fi
if [ "$mode" = sudo ]; then
    mapfile -t left < <(find "$rootHome" -mindepth 1 -maxdepth 3)
    if [ ${#left[@]} -gt 0 ]; then
        problem "the run put files into root's home, such as:"
        printf '    %s\n' "${left[@]:0:10}"
    fi
fi

if ! runMain --uninstall 2>&1 | tee "$log"; then
    problem "--uninstall failed"
fi
[ ! -e "$bundle" ] || problem "--uninstall left $bundle"
[ -f "$home/.vst3/Other.vst3/decoy" ] || problem "--uninstall removed $home/.vst3/Other.vst3"

if [ "$problems" -gt 0 ]; then
    echo "install test ($mode): failed, with $problems problem(s) above"
    exit 1
fi
echo "install test ($mode): installed for $name in their home, nothing of root's left, uninstalled"
