#!/usr/bin/env bash
# Refreshes the README's picture of the editor, docs/editor.png, with the one the unit
# tests render into the build tree (Editor.Screenshot). The tests never write into the
# checkout themselves.
#   scripts/editor-picture.sh [build-dir]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
binary="$build/tests/kelo_plugin_tests"
[ -x "$binary" ] || { echo "build the unit tests first: cmake --build $build --target kelo_plugin_tests" >&2; exit 1; }

"$binary" --gtest_filter=Editor.Screenshot --gtest_brief=1
cp "$build/tests/editor.png" "$root/docs/editor.png"
echo "docs/editor.png: the editor as $build renders it"
