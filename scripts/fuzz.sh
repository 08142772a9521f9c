#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitizer build, native-asan: clang-16, libFuzzer,
# AddressSanitizer and UBSan) and runs each for a while, as many at once as there are cores (a
# libFuzzer run keeps to one).
#
#   bash scripts/fuzz.sh                              every target, 60 s each
#   bash scripts/fuzz.sh http_request --time 3600     one target for an hour
#   bash scripts/fuzz.sh --time 30 --out DIR          corpora, findings and logs under DIR
#   bash scripts/fuzz.sh --jobs 1                     one target at a time
#
# The targets: session_file, failure_session, http_request, live_channel, host_calls (fuzz/).
# Each starts from its seeds in the repository (fuzz/corpus/TARGET) and from what earlier runs
# kept in OUT/corpus/TARGET, and adds to the latter; a finding's input is saved as
# OUT/findings/TARGET/crash-... and the run's log is OUT/TARGET.log (OUT: build/fuzz/runs unless
# --out says). --no-build runs what is built. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_targets=(session_file failure_session http_request live_channel host_calls)
seconds=60
out=build/fuzz/runs
build=1
jobs=$(nproc)
targets=()
while (($# > 0)); do
    case $1 in
        --time) seconds=${2:?--time takes seconds}; shift 2 ;;
        --out) out=${2:?--out takes a folder}; shift 2 ;;
        --no-build) build=0; shift ;;
        --jobs) jobs=${2:?--jobs takes a number}; shift 2 ;;
        -*) echo "fuzz: no option '$1'" >&2; exit 2 ;;
        *)
            if [[ " ${all_targets[*]} " != *" $1 "* ]]; then
                echo "fuzz: no target '$1'; the targets are: ${all_targets[*]}" >&2
                exit 2
            fi
            targets+=("$1"); shift ;;
    esac
done
((${#targets[@]} > 0)) || targets=("${all_targets[@]}")

if ((build)); then
    cmake --preset native-asan >/dev/null
    cmake --build --preset fuzz
fi

# The JSON readers and the server take a dictionary of their words, the host calls none; each
# target's options give its longest input. The build puts both beside the target
# (fuzz/CMakeLists.txt), where a fuzzing service reads them too.
bin=build/native-asan/bin
dictionary() {
    if [[ -f $bin/fuzz_$1.dict ]]; then echo "$bin/fuzz_$1.dict"; fi
}
max_len() {
    sed -n 's/^max_len = //p' "$bin/fuzz_$1.options"
}

# One target's run; its exit status lands in OUT/TARGET.status.
run_target() {
    local target=$1 corpus=$out/corpus/$1 findings=$out/findings/$1 log=$out/$1.log dict status=0
    local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072
                   -max_len="$(max_len "$target")" -print_final_stats=1
                   -artifact_prefix="$findings/")
    mkdir -p "$corpus" "$findings"
    dict=$(dictionary "$target")
    [[ -z $dict ]] || options+=(-dict="$dict")
    "$bin/fuzz_$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" \
        >"$log" 2>&1 || status=$?
    echo "$status" >"$out/$target.status"
}

mkdir -p "$out"
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    echo "fuzz: $target for $seconds s (log $out/$target.log)"
    rm -f "$out/$target.status"
    run_target "$target" &
done
wait

failed=0
summary=()
for target in "${targets[@]}"; do
    findings=$out/findings/$target log=$out/$target.log
    status=$(cat "$out/$target.status" 2>/dev/null || echo 1)
    # libFuzzer's last progress line holds the coverage: "#N ... cov: C ft: F corp: ...".
    progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$progress" || true)
    if ((status == 0)); then
        summary+=("$(printf '%-16s %s runs, %s' "$target" "${runs:-?}" "${cov:-no coverage line}")")
    else
        failed=1
        summary+=("$(printf '%-16s FOUND (exit %d): %s' "$target" "$status" \
            "$(ls "$findings" | head -n 1)")")
        grep -E '^==== finding|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$log" |
            head -n 5 >&2 || true
    fi
done

echo
echo "==== fuzz summary ($seconds s a target)"
printf '  %s\n' "${summary[@]}"
exit "$failed"
