#!/usr/bin/env bash
# The benchmarks: each module operation next to its floor, measured in one run, with the ratio,
# for all three builds: the native kesmo_dravel.so and the two DLLs under Wine, each driven by
# the dravel_bench of its own build, with the same clock. Each build runs several times in a
# row; the tables (the median run's ratio and the spread over the runs, times, the scaling rows,
# resident memory) go into docs/performance.md between the bench markers, with the machine they
# came from.
#
#   bash scripts/bench.sh                 all three builds, 5 runs each, about 2 minutes
#   bash scripts/bench.sh --no-readme     print only
#   bash scripts/bench.sh --runs N        N runs of each build
#   bash scripts/bench.sh --builds "native win64"   only these (docs/performance.md is then left alone)
#   bash scripts/bench.sh --cpu N         pin every run to logical CPU N (taskset)
#   bash scripts/bench.sh --placement N   instead: the draw's ratio in N builds of each preset
#                                         whose module sources are linked in another order
#                                         (build/placement/), median of --runs runs each
#
# Exits 1 when a run could not be made; a ratio over its goal is shown in the tables ("met").
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

update_readme=1
runs=5
builds=(native win64 win32)
pin=()
placements=0
while (($#)); do
    case $1 in
        --no-readme) update_readme=0 ;;
        --runs) runs=$2; shift ;;
        --builds) read -ra builds <<<"$2"; update_readme=0; shift ;;
        --cpu) pin=(taskset -c "$2"); shift ;;
        --placement) placements=$2; update_readme=0; shift ;;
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

# Each variant moves every function of the module: how far does the draw's ratio move with it?
if ((placements > 0)); then
    for build in "${builds[@]}"; do
        for ((k = 0; k < placements; ++k)); do
            dir=build/placement/$build-$k
            case $build in
                native) settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
                win64) settings=(-DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-x86_64.cmake) ;;
                win32) settings=(-DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-i686.cmake) ;;
            esac
            # The toolchain is read on the first configure only.
            [[ -f $dir/CMakeCache.txt ]] && settings=("${settings[@]:0:1}")
            cmake -S . -B "$dir" -G Ninja "${settings[@]}" -DDRAVEL_MODULE_ROTATION="$k" >/dev/null
            cmake --build "$dir" --target dravel_bench >/dev/null
        done
    done
    for build in "${builds[@]}"; do
        line="$build:"
        for ((k = 0; k < placements; ++k)); do
            dir=build/placement/$build-$k
            ratios=()
            for ((run = 1; run <= runs; ++run)); do
                record=$(realpath -m "$dir/draw-$run.tsv")
                case $build in
                    native) "${pin[@]}" "$dir/bin/dravel_bench" --only=draw --out="$record" >/dev/null ;;
                    *) "${pin[@]}" cmake/wine-run.sh "$dir/bin/dravel_bench.exe" --only=draw \
                        --out="$record" >/dev/null ;;
                esac
                ratios+=("$(awk -F'\t' '$1 == "row" && $3 == 1000 { print $8 }' "$record")")
            done
            line+=" $(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 }
                END { printf "%.3f", r[int((NR + 1) / 2)] }')"
        done
        echo "$line" | awk '{ lo = hi = $2; for (i = 3; i <= NF; ++i) { if ($i < lo) lo = $i;
            if ($i > hi) hi = $i } printf "%s  spread %.3f\n", $0, hi - lo }'
    done
    exit 0
fi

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
if ! grep -qxF "$begin" docs/performance.md || ! grep -qxF "$end" docs/performance.md; then
    echo "bench: docs/performance.md has no $begin ... $end markers; tables left in $summary" >&2
    exit 1
fi
# Everything between the markers is replaced by the new tables.
awk -v begin="$begin" -v end="$end" -v results="$summary" '
    $0 == begin { print; while ((getline line < results) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }
' docs/performance.md >docs/performance.md.new
mv docs/performance.md.new docs/performance.md
echo "bench: docs/performance.md updated"
