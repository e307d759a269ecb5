#!/usr/bin/env bash
# Fails, listing the files, when any of the project's C++ sources differs from what
# clang-format makes of it with the repository's .clang-format.
#   format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail

root="$1"
clangFormat="${2:-clang-format}"
cd "$root"

mapfile -t files < <(find source tiv tools tests bench -name '*.cpp' -o -name '*.h' | sort)
unformatted=()

for file in "${files[@]}"; do
    if ! "$clangFormat" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done

if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'not formatted (run %s -i on them):\n' "$clangFormat"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi

echo "${#files[@]} files formatted"
