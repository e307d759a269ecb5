#!/usr/bin/env bash
# The README's two commands in a checkout whose path the framework's build cannot take
# (a '(' breaks its post-build command in the shell, a '$' breaks ninja): each must stop
# at once, before installing or building anything, naming the characters and the fix.
# A build folder given through KELO_BUILD_DIR is held to the same rule; spaces pass.
#   checkout-path.sh CHECKOUT
set -euo pipefail
checkout="$(cd "${1:?usage: checkout-path.sh CHECKOUT}" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

# copyTo FOLDER: the checkout as it stands, without build trees, renders or packages.
copyTo()
{
    mkdir -p "$1"
    tar -C "$checkout" --anchored --exclude='./build*' --exclude=./out --exclude=./dist --exclude=./.cache \
        --exclude=./.git -cf - . | tar -C "$1" -xf -
}

# expectRefusal WHAT CHARACTERS FOLDER COMMAND...: COMMAND, run in FOLDER, must fail at
# once with a message that names the characters and the fix, and leave no build behind.
expectRefusal()
{
    local what="$1" characters="$2" folder="$3" output code=0
    shift 3
    output="$(cd "$folder" && HOME="$work/home" timeout 60 "$@" 2>&1)" || code=$?
    if [ "$code" -ne 1 ] || ! grep -qF "the characters $characters" <<< "$output" \
        || ! grep -qE 'Move or clone the checkout|Set KELO_BUILD_DIR' <<< "$output" \
        || [ -n "$(find "$work" -name CMakeCache.txt -print -quit)" ]; then
        echo "FAILED: $what ($*): exit $code, output:" >&2
        echo "$output" >&2
        status=1
        return
    fi
    echo "refused: $what: $(head -n 1 <<< "$output")"
}

mkdir -p "$work/home"
parens="$work/my projects/kelo (test)"
dollar="$work/kelo\$x"
copyTo "$parens"
copyTo "$dollar"
for command in install test; do
    expectRefusal "$command.sh in a checkout with ( )" "( )" "$parens" bash scripts/$command.sh
    expectRefusal "$command.sh in a checkout with \$" '$' "$dollar" bash scripts/$command.sh
done

spaces="$work/my projects/kelo"
copyTo "$spaces"
for command in install test; do
    expectRefusal "$command.sh with a build folder with \$" '$' "$spaces" \
        env KELO_BUILD_DIR="$work/build \$HOME" bash scripts/$command.sh
done

# Spaces alone pass the check.
if ! (source "$spaces/scripts/checkout-path.sh" && requireBuildablePath test checkout "$spaces"); then
    echo "FAILED: a path with spaces only was refused" >&2
    status=1
fi
exit "$status"
