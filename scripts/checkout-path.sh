# shellcheck shell=bash
# Sourced by the scripts that build. The framework's build commands hand the checkout's
# and the build folder's paths to a shell and to ninja unquoted, so a path with a shell
# or ninja special character fails deep in the build ('Syntax error: "(" unexpected',
# 'bad $-escape'). Such a path is refused before anything is installed or built, with
# the characters named. Spaces are fine.
#   requireBuildablePath WHO WHAT PATH      (WHAT: "checkout" or "build folder")

requireBuildablePath()
{
    local who="$1" what="$2" path="$3" found="" c
    for c in '$' '(' ')' '`' '"' "'" '\' ';' '&' '|' '<' '>' '*' '?' '[' ']' '{' '}' '!' '#'; do
        [[ "$path" == *"$c"* ]] && found+=" $c"
    done
    [[ "$path" == *$'\n'* || "$path" == *$'\t'* ]] && found+=" (a tab or line break)"
    [ -z "$found" ] && return 0

    echo "$who: KELO cannot be built with the $what at '$path':" >&2
    echo "its path has the characters$found, which the framework's build commands cannot take." >&2
    if [ "$what" = checkout ]; then
        echo "Move or clone the checkout to a folder whose path has none of them (spaces are fine)," >&2
        echo "for example ~/kelo, and run this again there." >&2
    else
        echo "Set KELO_BUILD_DIR to a folder whose path has none of them (spaces are fine)." >&2
    fi
    exit 1
}
