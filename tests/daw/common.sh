# shellcheck shell=bash
# Sourced by the Ardour tests. Every Ardour process runs under a time limit, and one that
# hangs runs once more: Ardour itself can hang now and then (its butler waiting on a loaded
# machine). Needs $limit (seconds), $work (a scratch folder), $session (the session's
# name) and the functions fail and step (step NAME FOLDER [ARGUMENT...]: one step of
# kelo.lua on a session folder, printing its result lines).
#
#   runLimited OUT STACKS COMMAND...   runs COMMAND in a session of its own with its output
#                                      in OUT; past the time limit it prints every thread's
#                                      stack of each of its processes (when STACKS is yes),
#                                      kills them all and returns 124
#   runRetried STEP FOLDER OUT COMMAND...
#                                      runs COMMAND under the limit; when it times out, once
#                                      more on FOLDER (the session folder the step changes)
#                                      as it was before the first try; a second hang prints
#                                      its threads' stacks and fails. Sets ranStatus to the
#                                      command's exit status.
#   recall WHAT FOLDER SAVED           reopens the session in FOLDER in a fresh process and
#                                      fails unless it shows the 14 SAVED values and KELO
#                                      saves the state it was opened from

runLimited()
{
    local out="$1" stacks="$2" pid waited=0 p
    shift 2
    setsid "$@" > "$out" 2>&1 < /dev/null &
    pid=$!
    while kill -0 "$pid" 2> /dev/null; do
        if [ "$waited" -ge "$limit" ]; then
            if [ "$stacks" = yes ]; then
                for p in $(pgrep -s "$pid"); do
                    echo "--- threads of $(cat "/proc/$p/comm" 2> /dev/null) (process $p):"
                    gdb -batch -p "$p" -ex 'thread apply all bt 8' 2>&1 | grep -E '^(Thread |#)'
                done >&2
            fi
            kill -KILL -- "-$pid" 2> /dev/null || true
            wait "$pid" 2> /dev/null || true
            return 124
        fi
        sleep 1
        waited=$((waited + 1))
    done
    wait "$pid"
}

ranStatus=0

runRetried()
{
    local step="$1" folder="$2" out="$3"
    shift 3
    rm -rf "$work/before-step"
    [ ! -e "$folder" ] || cp -a "$folder" "$work/before-step"

    ranStatus=0
    runLimited "$out" no "$@" || ranStatus=$?
    if [ "$ranStatus" -eq 124 ]; then
        echo "note: Ardour hung in the step '$step' and was stopped after $limit s; running it once more" >&2
        rm -rf "$folder"
        [ ! -e "$work/before-step" ] || cp -a "$work/before-step" "$folder"
        ranStatus=0
        runLimited "$out" yes "$@" || ranStatus=$?
        if [ "$ranStatus" -eq 124 ]; then
            tail -n 20 "$out" >&2
            fail "Ardour hung twice in the step '$step', each time stopped after $limit s (its threads' stacks are above)"
        fi
    fi
    return 0
}

# The 14 values a result names, one line.
valuesOf()
{
    sed -n 's/^values //p' <<< "$1"
}

chunkOf()
{
    grep -o '<chunk>[^<]*</chunk>' "$1" || fail "no plug-in state in $1"
}

# Compares what a session held when saved with what a fresh process shows and saves
# after reopening it.
recall()
{
    local what="$1" folder="$2" saved="$3" reopened matching=0 i
    reopened="$(valuesOf "$(step read "$folder")")"
    read -r -a before <<< "$saved"
    read -r -a after <<< "$reopened"
    [ ${#before[@]} -eq 14 ] || fail "$what: expected 14 saved values, got '$saved'"

    # KELO snaps each value to its parameter's grid, which Ardour's own copy of a value
    # it set does not show: a difference below 1e-4 is that, where a lost value is off
    # by 0.05 or more.
    for i in "${!before[@]}"; do
        awk -v a="${before[$i]}" -v b="${after[$i]:-x}" 'BEGIN { d = a - b; exit !(b != "x" && d * d < 1e-8) }' \
            && matching=$((matching + 1))
    done

    local state="differs"
    [ "$(chunkOf "$folder/$session.ardour")" = "$(chunkOf "$folder/reopened.ardour")" ] && state="identical"
    echo "recall $what: $matching of 14 parameters; KELO's saved state after reopening: $state"

    if [ "$matching" -ne 14 ] || [ "$state" != identical ]; then
        echo "  saved:    $saved" >&2
        echo "  reopened: $reopened" >&2
        fail "recall $what"
    fi
}
