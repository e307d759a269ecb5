#!/usr/bin/env bash
# Runs a command built with RealtimeSanitizer and fails on every report that the
# allow-list does not name, and when the command itself fails.
#
#   rtsan-check.sh ALLOW_LIST SYMBOLIZER COMMAND...
#
# Each entry of the allow-list is a run of lines, the top frames of a report's stack
# from frame #0 (the intercepted call) down, function names exactly as symbolized; a
# report matches an entry when its stack begins with those frames. An entry allows one
# call site: the address of the last frame it names, the first one seen. A report from
# another site in that function fails, so that a second lock in a function the list
# names cannot pass for the one it allows. Comment lines (#) and blank lines end an
# entry. The output keeps everything the command printed, each
# report that fails in full, and a count of the allowed ones by entry.
set -uo pipefail

allow="$1"
symbolizer="$2"
shift 2

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Every distinct stack reported once, the run going on after each; stacks unwound from
# the unwind tables, since the bundle is built without frame pointers; frames written
# "#N address | function | location" for the filter below.
export RTSAN_OPTIONS="halt_on_error=0:suppress_equal_stacks=1:fast_unwind_on_fatal=0:symbolize=1:color=never:external_symbolizer_path=$symbolizer:stack_trace_format='    #%n %p | %f | %L'${RTSAN_OPTIONS:+:$RTSAN_OPTIONS}"

"$@" 2> "$log"
status=$?

awk -v allowList="$allow" -v status="$status" '
    function frameFunction(line,    rest, cut, i)
    {
        rest = substr(line, index(line, " | ") + 3)
        cut = 0
        for (i = 1; i <= length(rest) - 2; ++i)
            if (substr(rest, i, 3) == " | ")
                cut = i
        return cut > 0 ? substr(rest, 1, cut - 1) : rest
    }

    function frameAddress(line,    fields)
    {
        split(line, fields, " ")
        return fields[2]
    }

    function matchingEntry(    e, k, ok)
    {
        for (e = 1; e <= entries; ++e)
        {
            if (size[e] > frames)
                continue
            ok = 1
            for (k = 1; k <= size[e] && ok; ++k)
                ok = (names[k] == entry[e, k])
            if (ok)
                return e
        }
        return 0
    }

    function endReport(    e)
    {
        if (! inReport)
            return
        inReport = 0
        ++reports
        e = matchingEntry()
        if (e > 0 && (! (e in site) || site[e] == addresses[size[e]]))
        {
            ++allowed[e]
            site[e] = addresses[size[e]]
        }
        else
        {
            ++failed
            print report
            if (e > 0)
                print "(the allow-list names this function, but it was allowed at another call site, " site[e] ")"
            print ""
        }
    }

    BEGIN {
        entries = 0
        open = 0
        while ((getline line < allowList) > 0)
        {
            if (line ~ /^[ \t]*(#.*)?$/)
            {
                open = 0
                continue
            }
            if (! open)
            {
                size[++entries] = 0
                open = 1
            }
            entry[entries, ++size[entries]] = line
        }
        if (entries == 0)
            print "rtsan-check: no entries in " allowList
    }

    /^==[0-9]+==ERROR: RealtimeSanitizer/ {
        endReport()
        inReport = 1
        report = $0
        frames = 0
        next
    }

    inReport && /^    #[0-9]+ / {
        names[++frames] = frameFunction($0)
        addresses[frames] = frameAddress($0)
        report = report "\n" $0
        next
    }

    inReport && /^SUMMARY: RealtimeSanitizer/ {
        report = report "\n" $0
        endReport()
        next
    }

    inReport && /^[ \t]*$/ && frames > 0 {
        endReport()
        next
    }

    inReport {
        report = report "\n" $0
        next
    }

    { print }

    END {
        endReport()
        printf "RealtimeSanitizer: %d distinct reports, %d allowed, %d not allowed\n", reports, reports - failed, failed
        for (e = 1; e <= entries; ++e)
            if (allowed[e] > 0)
                printf "  allowed %dx: %s <- %s\n", allowed[e], entry[e, 1], entry[e, size[e]]
        if (status != 0)
            printf "the command failed with status %d\n", status
        exit (failed > 0 || status != 0) ? 1 : 0
    }
' "$log"
