#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt uses (its first source for the main
# archive), or Debian's own when there is none, without a trailing slash. Fetches of
# other Debian releases (the framework's sources, clean systems for the package tests)
# go to the same registry as the machine's own packages.
set -euo pipefail
mirror=$(grep -hoE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
    | head -n1 || true)
mirror="${mirror:-http://deb.debian.org/debian}"
echo "${mirror%/}"
