#!/usr/bin/env bash
# The main job: installs what the build needs, builds TIV KELO and installs the
# VST3 bundle into ~/.vst3, where DAWs on Linux look for it. Then renders the demo
# phrase through each factory program with kelo-render, from the installed bundle,
# into out/demo/<program>.wav and .png.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Compiler-cache hits across build folders and clones of the repository, debug
# builds (the sanitizer trees) included.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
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

# Hearing it without a DAW: the demo phrase through every factory program.
cmake --build "$build" --target kelo-render
render="$build/tools/kelo-render"
demo="$root/out/demo"
mkdir -p "$demo"

mapfile -t programs < <("$render" --list | sed -n '/^Programs/,$p' | tail -n +2 | sed -E 's/^[* ] +[0-9]+  //')
if [ ${#programs[@]} -eq 0 ]; then
    echo "install: kelo-render found no programs in $dest/TIV KELO.vst3" >&2
    exit 1
fi

start=${EPOCHREALTIME/./}
for i in "${!programs[@]}"; do
    name="${programs[$i]}"
    slug="$(echo "$name" | tr '[:upper:]' '[:lower:]' | tr -cs 'a-z0-9' '-' | sed 's/-$//')"
    summary="$("$render" --demo --program "$i" --out "$demo/$slug.wav" --png "$demo/$slug.png")"
    printf '%-12s %s\n' "$name" "$summary"
done
ms=$(( (${EPOCHREALTIME/./} - start) / 1000 ))

printf 'Demo renders (%d programs, %d.%02d s): %s/<program>.wav and .png\n' \
    "${#programs[@]}" $((ms / 1000)) $((ms % 1000 / 10)) "$demo"
