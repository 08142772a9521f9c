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

# A further step is a name here and a case in run_step. The layout check comes first: it takes
# a second, where a build takes minutes.
all_steps=(deps format native native-asan valgrind win64 win32 sessions fuzz oss-fuzz)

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

# A build's tests leave cores idle: a test under Wine mostly waits on Wine, and the last long
# test of a build runs alone. So while one step tests, the next preset's build compiles in the
# background at the lowest priority, where it takes only what the tests leave; one such build at
# a time. Its output goes to build/logs/build-PRESET.log and is shown when its own step begins,
# as if it had run then.
declare -A build_pids=()

# Starts the build of the first preset among the steps after step $1, unless one is already
# compiling in the background or was started.
build_ahead() {
    local later pid
    for pid in "${build_pids[@]}"; do
        [[ $pid == done ]] || ! kill -0 "$pid" 2>/dev/null || return 0
    done
    for later in "${steps[@]:$1+1}"; do
        case $later in
            native | native-asan | win64 | win32)
                [[ -z ${build_pids[$later]:-} ]] || return 0
                # In a session of its own, so that a failed run stops the compilers with it. Where
                # the kernel groups each session's processes for the scheduler (autogroup), a
                # process's own niceness counts only within its session's group: the group is
                # given the lowest priority as well, or the build would take half the cores. And
                # it is scheduled only when a core would idle (SCHED_IDLE), so that a test that
                # waits on wakeups (the sanitizer build's request storm, a client and a server
                # taking turns) gets its core back at once: at nice 19 alone the storm took three
                # times as long beside a build, and now takes as long as without one.
                setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null
                                renice -n 19 $$ >/dev/null
                                chrt --idle -p 0 $$ 2>/dev/null
                                cmake --preset "$1" && cmake --build --preset "$1"' \
                    build "$later" >"$log_dir/build-$later.log" 2>&1 </dev/null &
                build_pids[$later]=$!
                return 0
                ;;
        esac
    done
}

# Configures and builds a preset: waits for the build that started ahead and shows its output,
# or builds in the foreground.
build() {
    local name=$1 pid=${build_pids[$1]:-} status=0
    if [[ -z $pid || $pid == done ]]; then
        cmake --preset "$name" && cmake --build --preset "$name"
        return
    fi
    wait "$pid" || status=$?
    build_pids[$name]=done
    echo "(built while the step before ran; its log is $log_dir/build-$name.log)"
    cat "$log_dir/build-$name.log"
    return "$status"
}

# One preset from configure to test. set -e does not hold inside a function whose status is
# tested, so every command's failure is returned explicitly.
preset() {
    local name=$1 log=$log_dir/ctest-$1.log status
    build "$name" || return
    build_ahead "$step_index"
    ctest --preset "$name" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    tally "$log"
    return "$status"
}

# The GoogleTest programs of a build, each once: the program of every ctest test that runs one
# GoogleTest case (command lines of the tools and the CMake scripts are left out).
test_programs() {
    local build=$1
    ctest --test-dir "$build" --show-only=json-v1 |
        awk '/"command" : *$/ { getline; getline; program = $0; getline
                                if ($0 ~ /"--gtest_filter=/) { gsub(/[ ",]/, "", program); print program } }' |
        sort -u
}

# The native build's test programs under valgrind memcheck, each program once with all its
# tests, as many programs at once as there are cores (memcheck runs a program on one). A memory
# error or a leak fails the step (exit 99 from valgrind), and so does a failing test. One log per
# program: build/logs/valgrind-PROGRAM.log, and its exit status beside it.
valgrind_step() {
    local build=build/native program name log status failed=0 programs=() cores
    [[ -f $build/build.ninja ]] || cmake --preset native || return
    cmake --build --preset native || return
    mapfile -t programs < <(test_programs "$build")
    if ((${#programs[@]} == 0)); then
        echo "valgrind: no test programs in $build" >&2
        return 1
    fi
    cores=$(nproc)
    for program in "${programs[@]}"; do
        rm -f "$log_dir/valgrind-$(basename "$program").log.status"
    done
    # xargs runs them and waits for its own: a build compiling ahead is this shell's job too.
    printf '%s\0' "${programs[@]}" |
        xargs -0 -n 1 -P "$cores" bash -c '
            log=$1/valgrind-${2##*/}.log status=0
            valgrind --leak-check=full --error-exitcode=99 "$2" --gtest_brief=1 >"$log" 2>&1 ||
                status=$?
            echo "$status" >"$log.status"' valgrind "$log_dir"
    for program in "${programs[@]}"; do
        name=$(basename "$program")
        log=$log_dir/valgrind-$name.log
        status=$(cat "$log.status" 2>/dev/null || echo "none")
        case $status in
            0) echo "valgrind: $name clean" ;;
            99) echo "valgrind: $name: memory errors or leaks, see $log" >&2 ;;
            *) echo "valgrind: $name: exit $status (failing tests), see $log" >&2 ;;
        esac
        if [[ $status != 0 ]]; then
            grep -E '^==[0-9]+== (Invalid|Conditional|.* (definitely|indirectly) lost)|FAILED' "$log" |
                head -n 20 >&2 || true
            failed=1
        fi
    done
    return "$failed"
}

# Random sessions through dravel-host validate: a million host calls on the native build, and
# 200,000 on each DLL under Wine, each with every bound checked. It runs what the build steps
# built, so a build that is missing fails the step.
sessions_step() {
    local native=build/native/bin bits program module failed=0
    if [[ -x $native/dravel-host ]]; then
        "$native/dravel-host" validate --module "$PWD/$native/kesmo_dravel.so" --events 1000000 ||
            failed=1
    else
        echo "sessions: $native/dravel-host is not built (run the native step first)" >&2
        failed=1
    fi
    for bits in 64 32; do
        program=build/win$bits/bin/dravel-host.exe
        module=$PWD/build/win$bits/bin/kesmo_dravel_$bits.dll
        if [[ -f $program && -f $module ]]; then
            bash cmake/wine-run.sh "$program" validate --module "$module" --events 200000 || failed=1
        else
            echo "sessions: $program or its DLL is not built (run the win$bits step first)" >&2
            failed=1
        fi
    done
    return "$failed"
}

# Every tracked C++ file as .clang-format lays it out; clang-format names each file and line that
# differs, and nothing is rewritten.
format_step() {
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

# A short run of each fuzz target from its seeds: a smoke run that a target still builds, starts
# and finds nothing at once. The targets are built in the sanitizer build (the native-asan step
# builds them with its tests; alone, this step builds them). All five run at once whatever the
# cores: libFuzzer runs every seed before it looks at the clock, and a smoke run needs no more
# than that. The long runs are scripts/fuzz.sh's.
fuzz_step() {
    bash scripts/fuzz.sh --time "${FUZZ_SECONDS:-10}" --jobs 5 --out build/fuzz/ci
}

# The fuzzing service's build script (oss-fuzz/build.sh) run here as the service runs it, with its
# AddressSanitizer flags and with its UBSan flags, each build's targets then run for a few seconds
# from $OUT on their seeds, options and dictionaries: the service can build and run them as the
# repository holds them.
oss_fuzz_step() {
    bash scripts/oss-fuzz.sh address && bash scripts/oss-fuzz.sh undefined
}

# The Wine prefix that the Windows steps share takes from a quarter of a minute to most of one to
# make, and the first test that needs it waits that long. So it is made in the background from the
# first step after the installation (which brings Wine), while the compilers work; a step that runs
# Windows programs waits for it first. wine-run.sh makes it under a lock, and would try again had
# this attempt failed: its log is build/logs/wine-prefix.log.
wine_pid=
prepare_wine() {
    [[ -z $wine_pid ]] && command -v wine >/dev/null || return 0
    bash cmake/wine-run.sh cmd /c exit 0 >"$log_dir/wine-prefix.log" 2>&1 &
    wine_pid=$!
}
wait_for_wine() {
    [[ -n $wine_pid && $wine_pid != done ]] || return 0
    wait "$wine_pid" || echo "test-all: the Wine prefix was not made; see $log_dir/wine-prefix.log" >&2
    wine_pid=done
}

run_step() {
    case $1 in
        deps | format | native | native-asan | win64 | win32) ;;
        *) build_ahead "$step_index" ;;
    esac
    case $1 in
        deps) bash scripts/install-deps.sh ;;
        native | native-asan | win64 | win32) preset "$1" ;;
        valgrind) valgrind_step ;;
        sessions) sessions_step ;;
        format) format_step ;;
        fuzz) fuzz_step ;;
        oss-fuzz) oss_fuzz_step ;;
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
wine_steps=" win64 win32 sessions "
# A step that fails ends the run: a build still compiling ahead is stopped with it.
stop_builds() {
    local pid
    for pid in "${build_pids[@]}"; do
        [[ $pid == done ]] || kill -- "-$pid" 2>/dev/null || true
    done
}
trap stop_builds EXIT
for step_index in "${!steps[@]}"; do
    step=${steps[step_index]}
    echo
    echo "==== test-all: $step"
    started=$SECONDS
    if [[ $step != deps ]]; then
        for later in "${steps[@]:step_index}"; do
            [[ $wine_steps != *" $later "* ]] || prepare_wine
        done
    fi
    [[ $wine_steps != *" $step "* ]] || wait_for_wine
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
