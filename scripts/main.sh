#!/usr/bin/env bash
# The main command: on a fresh Debian 12 machine, as root, installs what is missing of what it
# needs (scripts/install-deps.sh main: the compilers, Wine and the libraries), builds the module
# and dravel-host in the native, win64 and win32 presets (no tests: scripts/test-all.sh builds
# and runs those), and replays the example session (a smiley drawn in the perspective view and
# frozen) through dravel-host three times: on the native module, on the 64-bit DLL and on the
# 32-bit DLL, the two under Wine. The pictures and the OBJ file of each run land in OUT/native,
# OUT/win64 and OUT/win32 (OUT defaults to out/), and the three OBJ files must be the same to the
# byte.
#
#   bash scripts/main.sh [OUT]
#
# The three builds run at once; each one's compiler output goes to build/logs/main-PRESET.log,
# and the terminal shows their progress, and a failed build's last lines.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:-out}
session=examples/smiley.json
presets=(native win64 win32)
targets=(kesmo_dravel dravel-host)
log_dir=build/logs
started=$SECONDS

bash scripts/install-deps.sh main
mkdir -p "$log_dir"

# The Wine prefix takes a quarter of a minute to create; it is made while the compilers work.
# wine-run.sh makes it under a lock, so a run that comes first waits for it.
echo "main: preparing the Wine prefix"
bash cmake/wine-run.sh cmd /c exit 0 >"$log_dir/main-wine.log" 2>&1 &
wine_pid=$!

# Configures and builds one preset's targets into its log, printing a line at each of the first
# three quarters of the build and its time at the end. Fails as the build does (pipefail).
build() {
    local preset=$1 log=$log_dir/main-$1.log
    local begun=$SECONDS
    cmake --preset "$preset" >"$log" 2>&1 || return
    cmake --build --preset "$preset" --target "${targets[@]}" 2>&1 |
        tee -a "$log" |
        awk -v preset="$preset" '
            match($0, /^\[[0-9]+\/[0-9]+\]/) {
                split(substr($0, 2, RLENGTH - 2), n, "/")
                quarter = int(4 * n[1] / n[2])
                if (quarter > shown && quarter < 4) {
                    printf "main: %-6s build %3d%% (%d of %d steps)\n", preset, 25 * quarter, n[1], n[2]
                    shown = quarter; fflush()
                }
            }' || return
    echo "main: $preset built in $((SECONDS - begun)) s"
}

echo "main: building ${targets[*]} in ${presets[*]} (logs in $log_dir/main-PRESET.log)"
pids=()
for preset in "${presets[@]}"; do
    build "$preset" &
    pids+=($!)
done
failed=()
for i in "${!presets[@]}"; do
    wait "${pids[i]}" || failed+=("${presets[i]}")
done
for preset in "${failed[@]}"; do
    echo >&2
    echo "main: the $preset build failed; the end of $log_dir/main-$preset.log:" >&2
    tail -n 30 "$log_dir/main-$preset.log" >&2
done
((${#failed[@]} == 0)) || exit 1
if ! wait "$wine_pid"; then
    echo "main: the Wine prefix could not be made:" >&2
    cat "$log_dir/main-wine.log" >&2
    exit 1
fi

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
