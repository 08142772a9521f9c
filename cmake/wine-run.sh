#!/usr/bin/env bash
# Runs one Windows program under Wine on behalf of ctest: wine-run.sh PROGRAM [ARGS...]
#
# Both Windows builds share one prefix (build/wineprefix, or $DRAVEL_WINEPREFIX); a 64-bit prefix
# runs 32-bit programs too. Creating it takes ~14 s, so the first caller does it under a lock and
# everyone after finds it ready. The two builds' tests must not run at the same time on it.
#
# Wine's background processes inherit the caller's stdout and stderr; if those are ctest's pipes,
# ctest waits for them (seconds per test, or forever with a lingering wineserver). So the program
# writes to temporary files, which are printed once it has exited. Its exit code is passed through.
# With DRAVEL_WINE_ONE_STREAM=1 standard output and error go to one file, in the order written.
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${DRAVEL_WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko install prompts: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="

ready=$WINEPREFIX/.dravel-ready
if [[ ! -e $ready ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [[ ! -e $ready ]]; then
            echo "wine-run: creating Wine prefix $WINEPREFIX" >&2
            log=$WINEPREFIX.log
            if ! wineboot -i </dev/null >"$log" 2>&1 || ! wineserver -w </dev/null >>"$log" 2>&1; then
                echo "wine-run: wineboot failed; see $log" >&2
                exit 1
            fi
            touch "$ready"
        fi
    ) 9>"$WINEPREFIX.lock" || exit 1
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# A program that starts just as the previous one's wineserver shuts down can lose its connection
# to it ("wine client error"), and on a busy machine Wine now and then fails to start a program at
# all ("Application could not be started", from its start.exe); those are Wine's failures, not the
# program's, so it runs once more.
for attempt in 1 2; do
    if [[ ${DRAVEL_WINE_ONE_STREAM:-} == 1 ]]; then
        wine "$@" </dev/null >"$out" 2>&1
    else
        wine "$@" </dev/null >"$out" 2>"$err"
    fi
    status=$?
    if ((status == 0)) ||
        ! grep -qE '^(wine client error|Application could not be started)' "$out" "$err"; then
        break
    fi
    echo "wine-run: Wine did not run the program; running it again" >&2
    sleep 1
done
cat "$out"
cat "$err" >&2
exit $status
