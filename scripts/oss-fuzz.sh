#!/usr/bin/env bash
# The fuzzing service's build here, as its compile step and its runner would take it: runs
# oss-fuzz/build.sh with the variables the service sets, given local values (clang-16, libFuzzer
# linked by -fsanitize=fuzzer, AddressSanitizer in the flags as the service gives them, a
# temporary $OUT), checks that $OUT holds each target with its seed archive, options and
# dictionary and the module beside them, and runs each target there for a few seconds on its
# seeds unzipped, with its options and dictionary, from another working folder: a finding, or a
# target that does not start, fails.
#
#   bash scripts/oss-fuzz.sh                  AddressSanitizer, 5 s a target (OSS_FUZZ_SECONDS)
#   bash scripts/oss-fuzz.sh undefined        UBSan, as the service's undefined build
#
# The build tree is kept in build/oss-fuzz/SANITIZER, and $SRC (build/oss-fuzz/src, which links to this
# tree) with it, so that a second run compiles only what changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

sanitizer=${1:-address}
seconds=${OSS_FUZZ_SECONDS:-5}
targets=(fuzz_session_file fuzz_failure_session fuzz_http_request fuzz_live_channel fuzz_host_calls)
work=$PWD/build/oss-fuzz/$sanitizer
src=$PWD/build/oss-fuzz/src
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
mkdir -p "$work" "$src" "$temp/out"
ln -sfn "$PWD" "$src/kesmo_dravel"

# The service's flags for libFuzzer and the sanitizer, as its base builder sets them.
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
checks=array-bounds,bool,builtin,enum,function,integer-divide-by-zero,null,object-size,return
checks+=,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,vla-bound,vptr
case $sanitizer in
    address) flags+=" -fsanitize=address -fsanitize-address-use-after-scope" ;;
    undefined) flags+=" -fsanitize=$checks -fno-sanitize-recover=$checks" ;;
    *)
        echo "oss-fuzz: no sanitizer '$sanitizer'; the sanitizers are: address, undefined" >&2
        exit 2
        ;;
esac
flags+=" -fsanitize=fuzzer-no-link"
echo "oss-fuzz: oss-fuzz/build.sh into $temp/out"
env CC=clang-16 CXX=clang++-16 CFLAGS="$flags" CXXFLAGS="$flags" \
    LIB_FUZZING_ENGINE=-fsanitize=fuzzer SRC="$src" OUT="$temp/out" WORK="$work" \
    DRAVEL_BUILD_JOBS="${DRAVEL_BUILD_JOBS:-6}" bash oss-fuzz/build.sh

out=$temp/out
failed=0
missing() {
    echo "oss-fuzz: $1" >&2
    failed=1
}
[[ -f $out/kesmo_dravel.so ]] || missing "no kesmo_dravel.so in \$OUT"
for target in "${targets[@]}"; do
    [[ -x $out/$target ]] || missing "no target $target in \$OUT"
    [[ -f $out/${target}_seed_corpus.zip ]] || missing "no ${target}_seed_corpus.zip"
    [[ -f $out/$target.options ]] || missing "no $target.options"
    [[ $target == fuzz_host_calls || -f $out/$target.dict ]] || missing "no $target.dict"
done
((failed == 0)) || exit 1

# One target as the runner runs it: the [libfuzzer] options as flags, the dictionary, the seeds.
run_target() {
    local target=$1 corpus=$temp/corpus/$1 log=$temp/$1.log options=()
    while read -r key _ value; do
        [[ $key == \[* || -z $key ]] || options+=("-$key=$value")
    done <"$out/$target.options"
    [[ ! -f $out/$target.dict ]] || options+=("-dict=$out/$target.dict")
    # -runs bounds a run whose every input is quick: the time bounds the others.
    (cd "$temp" && "$out/$target" "${options[@]}" -max_total_time="$seconds" -runs=200000 \
        -timeout=25 -artifact_prefix="$temp/$target-" "$corpus") >"$log" 2>&1
}
declare -A seeds=()
for target in "${targets[@]}"; do
    mkdir -p "$temp/corpus/$target"
    python3 -m zipfile -e "$out/${target}_seed_corpus.zip" "$temp/corpus/$target"
    seeds[$target]=$(find "$temp/corpus/$target" -type f | wc -l)
    ((seeds[$target] > 0)) || missing "${target}_seed_corpus.zip holds no seeds"
done
for target in "${targets[@]}"; do
    run_target "$target" &
done
for target in "${targets[@]}"; do
    wait -n || true
done
for target in "${targets[@]}"; do
    log=$temp/$target.log
    if grep -qE '^Done [0-9]+ runs' "$log" && grep -qE 'INITED' "$log"; then
        printf 'oss-fuzz: %-22s %2d seeds, %s\n' "$target" "${seeds[$target]}" \
            "$(grep -E '^Done [0-9]+ runs' "$log")"
    else
        echo "oss-fuzz: $target did not run to its end:" >&2
        tail -n 20 "$log" >&2
        failed=1
    fi
done
exit "$failed"
