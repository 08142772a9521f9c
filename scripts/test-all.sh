#!/usr/bin/env bash
# The whole check, as CI runs it: install what is missing, then configure, build and test each
# build in turn. Stops at the first failing step and exits non-zero; prints a summary either way.
#
#   bash scripts/test-all.sh              every step
#   bash scripts/test-all.sh native win64 only the named steps, in that order
#
# The two Windows builds run one after the other because they share one Wine prefix.
# Benchmarks are not part of this; they have a command of their own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# A further step (a valgrind run over the native tests, say) is a name here and a case in run_step.
all_steps=(deps native native-asan win64 win32)

log_dir=build/logs
tests_passed=0
tests_failed=0
summary_names=()
summary_lines=()

# Adds ctest's closing tally ("100% tests passed, 0 tests failed out of 12") to the totals.
tally() {
    local line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) ||
        return 0
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        tests_failed=$((tests_failed + BASH_REMATCH[1]))
        tests_passed=$((tests_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    fi
}

# One preset from configure to test. set -e does not hold inside a function whose status is
# tested, so every command's failure is returned explicitly.
preset() {
    local name=$1 log=$log_dir/ctest-$1.log status
    cmake --preset "$name" || return
    cmake --build --preset "$name" || return
    ctest --preset "$name" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    tally "$log"
    return "$status"
}

run_step() {
    case $1 in
        deps) bash scripts/install-deps.sh ;;
        native | native-asan | win64 | win32) preset "$1" ;;
        *)
            echo "test-all: no step '$1'; the steps are: ${all_steps[*]}" >&2
            return 2
            ;;
    esac
}

print_summary() {
    local i
    echo
    echo "==== test-all summary"
    for i in "${!summary_names[@]}"; do
        printf '  %-12s %s\n' "${summary_names[i]}" "${summary_lines[i]}"
    done
    printf '  %-12s %4d s\n' total $((SECONDS - started_all))
    echo "tests: $tests_passed passed, $tests_failed failed"
}

if (($# > 0)); then
    steps=("$@")
else
    steps=("${all_steps[@]}")
fi

mkdir -p "$log_dir"
started_all=$SECONDS
for step in "${steps[@]}"; do
    echo
    echo "==== test-all: $step"
    started=$SECONDS
    status=0
    run_step "$step" || status=$?
    summary_names+=("$step")
    if ((status == 0)); then
        summary_lines+=("$(printf '%4d s  ok' $((SECONDS - started)))")
    else
        summary_lines+=("$(printf '%4d s  FAILED (exit %d)' $((SECONDS - started)) "$status")")
        print_summary
        exit "$status"
    fi
done
print_summary
