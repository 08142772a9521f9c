#!/usr/bin/env bash
# The benchmarks: each module operation next to its floor, measured in one run, with the ratio,
# for all three builds: the native kesmo_dravel.so and the two DLLs under Wine, each driven by
# the dravel_bench of its own build, with the same clock. Each build runs several times in a
# row; the tables (the median run's ratio and the spread over the runs, times, the scaling rows,
# resident memory) go into README.md between the bench markers, with the machine they came from.
#
#   bash scripts/bench.sh                 all three builds, 5 runs each, about 2 minutes
#   bash scripts/bench.sh --no-readme     print only
#   bash scripts/bench.sh --runs N        N runs of each build
#   bash scripts/bench.sh --builds "native win64"   only these (the README is then left alone)
#   bash scripts/bench.sh --cpu N         pin every run to logical CPU N (taskset)
#
# Exits 1 when a run could not be made; a ratio over its goal is shown in the tables ("met").
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

update_readme=1
runs=5
builds=(native win64 win32)
pin=()
while (($#)); do
    case $1 in
        --no-readme) update_readme=0 ;;
        --runs) runs=$2; shift ;;
        --builds) read -ra builds <<<"$2"; update_readme=0; shift ;;
        --cpu) pin=(taskset -c "$2"); shift ;;
        *) echo "bench: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
# The summary is made by the native program, whichever builds ran.
for preset in native "${builds[@]}"; do
    if [[ ! -f build/$preset/build.ninja ]]; then
        cmake --preset "$preset" >/dev/null
    fi
    cmake --build --preset "$preset" --target dravel_bench >/dev/null
done

label() {
    case $1 in
        native) echo "native" ;;
        win64) echo "64-bit DLL" ;;
        win32) echo "32-bit DLL" ;;
    esac
}

program() {
    case $1 in
        native) echo build/native/bin/dravel_bench ;;
        win*) echo "cmake/wine-run.sh build/$1/bin/dravel_bench.exe" ;;
    esac
}

results=build/bench
rm -rf "$results"
mkdir -p "$results"
load=$(cut -d' ' -f1-3 /proc/loadavg)
inputs=()
for ((run = 1; run <= runs; ++run)); do
    for build in "${builds[@]}"; do
        echo "bench: $(label "$build"), run $run of $runs"
        record=$results/$build-$run.tsv
        # shellcheck disable=SC2046
        "${pin[@]}" $(program "$build") --out="$(realpath -m "$record")"
        inputs+=("$(label "$build")=$record")
    done
done

summary=$results/summary.md
build/native/bin/dravel_bench --summarise="$summary" "${inputs[@]}"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
versions="g++ $(g++ -dumpfullversion)"
[[ " ${builds[*]} " == *" win"* ]] &&
    versions+=", MinGW-w64 g++ $(x86_64-w64-mingw32-g++-posix -dumpfullversion), $(wine --version)"
pinned=${pin[*]:+, pinned with ${pin[*]}}
{
    echo
    echo "Machine: $cpu, $(nproc) logical cores; $(uname -sr), $versions; $(date -u +%F)." \
        "Load average at the start: $load$pinned."
} >>"$summary"
echo
cat "$summary"

((update_readme)) || exit 0
begin='<!-- bench:begin -->'
end='<!-- bench:end -->'
if ! grep -qxF "$begin" README.md || ! grep -qxF "$end" README.md; then
    echo "bench: README.md has no $begin ... $end markers; tables left in $summary" >&2
    exit 1
fi
# Everything between the markers is replaced by the new tables.
awk -v begin="$begin" -v end="$end" -v results="$summary" '
    $0 == begin { print; while ((getline line < results) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }
' README.md >README.md.new
mv README.md.new README.md
echo "bench: README.md updated"
