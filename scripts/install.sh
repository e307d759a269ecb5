#!/usr/bin/env bash
# The main job: installs what the build needs, builds TIV KELO and installs the
# VST3 bundle into ~/.vst3, where DAWs on Linux look for it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Compiler-cache hits across build folders and clones of the repository.
export CCACHE_BASEDIR="$root"
build="${KELO_BUILD_DIR:-$root/build}"

juceDir="$(bash "$root/scripts/setup.sh" | tail -n 1)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_JUCE_DIR="$juceDir"
cmake --build "$build" --target kelo_VST3

bundle="$(find "$build/source/kelo_artefacts" -maxdepth 3 -type d -name 'TIV KELO.vst3' | head -n 1)"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/TIV KELO.vst3"
cp -r "$bundle" "$dest/"

echo "Installed: $dest/TIV KELO.vst3"
