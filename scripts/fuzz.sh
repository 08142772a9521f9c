#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang-16, libFuzzer, AddressSanitizer and UBSan) and
# runs each for a while, one after another.
#
#   bash scripts/fuzz.sh                              every target, 60 s each
#   bash scripts/fuzz.sh http_request --time 3600     one target for an hour
#   bash scripts/fuzz.sh --time 30 --out DIR          corpora, findings and logs under DIR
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
targets=()
while (($# > 0)); do
    case $1 in
        --time) seconds=${2:?--time takes seconds}; shift 2 ;;
        --out) out=${2:?--out takes a folder}; shift 2 ;;
        --no-build) build=0; shift ;;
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
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
fi

# The JSON readers and the server take a dictionary of their words; the host calls are bytes.
dictionary() {
    case $1 in
        http_request) echo fuzz/http.dict ;;
        session_file | failure_session | live_channel) echo fuzz/json.dict ;;
    esac
}

failed=0
summary=()
for target in "${targets[@]}"; do
    corpus=$out/corpus/$target findings=$out/findings/$target log=$out/$target.log
    mkdir -p "$corpus" "$findings"
    options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -max_len=65536
             -print_final_stats=1 -artifact_prefix="$findings/")
    dict=$(dictionary "$target")
    [[ -z $dict ]] || options+=(-dict="$dict")
    echo "fuzz: $target for $seconds s (log $log)"
    status=0
    build/fuzz/bin/fuzz_"$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 ||
        status=$?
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
