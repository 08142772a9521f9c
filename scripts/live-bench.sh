#!/usr/bin/env bash
# What an artist waits for on the live page, for each build, measured from outside the page in
# headless Chromium: how long from a mouse move to the first frame that shows its ink, on an
# empty canvas, 100 strokes of 100 points and 999 of 999, at 60 and 120 moves a second (ink), and
# again with the page's processor slowed 4x (slow); and on a full canvas, from the key, click or
# move to the frame that shows its result: Undo and Redo (undo), one orbit step over frozen
# geometry (orbit), Freeze Frame (freeze), and opening the page on a fresh server (open). Builds
# the server and the module of each build first (nothing when they are up to date), then prints
# Markdown tables.
#
#   bash scripts/live-bench.sh                    native, win64 and win32, one run a case
#   bash scripts/live-bench.sh native win64       only these builds
#   bash scripts/live-bench.sh --runs 5           five runs a case (docs/performance.md's figures)
#   ... --cases undo,orbit,freeze,open,slow       some of the cases: ink undo orbit freeze open slow
#   ... --json FILE         every figure and every latency, as JSON
#   ... --screenshot FILE   the page after the first drag
#   ... --canvases empty,100x100 --rates 120      a part of ink's and slow's tables
#
# A benchmark, not a test: not part of ctest or CI. Debian's chromium and its python3.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

builds=()
while (($#)) && [[ $1 != -* ]]; do
    case $1 in
        native | win64 | win32) builds+=("$1") ;;
        *)
            echo "live-bench: no build '$1'; the builds are native, win64 and win32" >&2
            exit 2
            ;;
    esac
    shift
done
((${#builds[@]})) || builds=(native win64 win32)

# Only what serving needs: the tool (with the page inside it) and the module.
for build in "${builds[@]}"; do
    [[ -f build/$build/build.ninja ]] || cmake --preset "$build"
    cmake --build --preset "$build" --target dravel-host kesmo_dravel
done

exec /usr/bin/python3 tools/live-bench/pointer_to_ink.py "${builds[@]}" "$@"
