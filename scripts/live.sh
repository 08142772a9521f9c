#!/usr/bin/env bash
# Draw by hand: builds what is missing of one build and serves the live page on its module.
#
#   bash scripts/live.sh [native|win64|win32] [serve options...]
#
# native serves kesmo_dravel.so with dravel-host; win64 and win32 serve the DLL with
# dravel-host.exe under Wine. Further options go to `dravel-host serve` (--session FILE,
# --port N, --listen ADDR, --journal FILE). The journal of the session defaults to
# build/BUILD/dravel-live.jsonl. Ctrl-C stops the server; the journal is then complete.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-native}
(($# > 0)) && shift
case $build in
    native) program=build/native/bin/dravel-host module=$PWD/build/native/bin/kesmo_dravel.so ;;
    win64 | win32)
        bits=${build#win}
        program=build/$build/bin/dravel-host.exe
        module=$PWD/build/$build/bin/kesmo_dravel_$bits.dll
        ;;
    *)
        echo "live: no build '$build'; the builds are native, win64 and win32" >&2
        exit 2
        ;;
esac

bash scripts/install-deps.sh
[[ -f build/$build/build.ninja ]] || cmake --preset "$build"
# Only what serving needs: the tool (with the page inside it) and the module.
cmake --build --preset "$build" --target dravel-host kesmo_dravel

# The server's options, each as two words (--port=N too), with the three this script reads.
args=()
for arg in "$@"; do
    if [[ $arg == --*=* ]]; then args+=("${arg%%=*}" "${arg#*=}"); else args+=("$arg"); fi
done
journal= port= address=127.0.0.1
for i in "${!args[@]}"; do
    case ${args[i]} in
        --journal) journal=${args[i + 1]:-} ;;
        --port) port=${args[i + 1]:-} port_at=$((i + 1)) ;;
        --listen) address=${args[i + 1]:-} ;;
    esac
done
if [[ -z $journal ]]; then
    journal=$PWD/build/$build/dravel-live.jsonl
    # serve keeps an earlier session's journal and refuses to start on it: a new session gets a
    # journal of its own beside it.
    if [[ -s $journal ]]; then
        journal=$PWD/build/$build/dravel-live-$(date +%Y%m%d-%H%M%S).jsonl
    fi
    args+=(--journal "$journal")
fi
echo "live: the session's journal: $journal"

if [[ $build == native ]]; then
    # The server prints its own address ("serving http://127.0.0.1:PORT/").
    exec "$program" serve --module "$module" "${args[@]}"
fi

# Under Wine the program's output is held until it exits (cmake/wine-run.sh), so the port is
# chosen here and the address printed, from the background, once the server answers. The
# server itself runs in the foreground, where Ctrl-C reaches it.
if [[ -z $port || $port == 0 ]]; then
    port=$(/usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
    if [[ -n ${port_at:-} ]]; then args[port_at]=$port; else args+=(--port "$port"); fi
fi
[[ $address == 0.0.0.0 || $address == "::" ]] && address=127.0.0.1
[[ $address == *:* ]] && address="[$address]"

/usr/bin/python3 - "http://$address:$port/" $$ <<'EOF' &
import os, sys, time, urllib.request
url, script = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 120  # a new Wine prefix takes about 15 s to make
while time.monotonic() < deadline and os.getppid() == script:
    try:
        urllib.request.urlopen(url + "api/state", timeout=2).read()
        print(f"live: serving {url} (Ctrl-C stops it)", flush=True)
        sys.exit(0)
    except OSError:
        time.sleep(0.2)
if os.getppid() == script:
    print(f"live: no answer from {url} within 120 s", file=sys.stderr)
EOF
announcer=$!
status=0
bash cmake/wine-run.sh "$program" serve --module "$module" "${args[@]}" || status=$?
kill "$announcer" 2>/dev/null || true
exit "$status"
