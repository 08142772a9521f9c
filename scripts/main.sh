#!/usr/bin/env bash
# The main command: on a fresh Debian 12 machine, as root, installs what is missing, builds the
# native, win64 and win32 presets, and replays the example session (a smiley drawn in the
# perspective view and frozen) through dravel-host three times: on the native module, on the
# 64-bit DLL and on the 32-bit DLL, the two under Wine. The pictures and the OBJ file of each run
# land in OUT/native, OUT/win64 and OUT/win32 (OUT defaults to out/), and the three OBJ files
# must be the same to the byte.
#
#   bash scripts/main.sh [OUT]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:-out}
session=examples/smiley.json
started=$SECONDS

bash scripts/install-deps.sh
for preset in native win64 win32; do
    echo
    echo "==== main: build $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/native" "$out/win64" "$out/win32"

echo
echo "==== main: dravel-host run $session"
build/native/bin/dravel-host run "$session" --module build/native/bin/kesmo_dravel.so --out "$out/native"
# The Windows programs run through the wrapper the tests use (Wine prefix, quiet, no prompts).
for width in 64 32; do
    cmake/wine-run.sh "build/win$width/bin/dravel-host.exe" run "$PWD/$session" \
        --module "$PWD/build/win$width/bin/kesmo_dravel_$width.dll" --out "$out/win$width"
done

for build in win64 win32; do
    if ! cmp "$out/native/scene.obj" "$out/$build/scene.obj"; then
        echo "main: the $build OBJ file differs from the native one" >&2
        exit 1
    fi
done

echo
echo "==== main: done in $((SECONDS - started)) s"
echo "The three OBJ files agree. Results, one folder per build:"
for build in native win64 win32; do
    echo "  $out/$build: $(cd "$out/$build" && ls | tr '\n' ' ')"
done
