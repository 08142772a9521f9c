#!/usr/bin/env bash
# The benchmarks: each module operation next to its floor, measured in one run, with the ratio
# and the resident memory of a canvas. Builds the native preset if needed, runs dravel_bench,
# prints the tables and puts them into README.md between the bench markers (under
# "## Performance", which is added at the end when the README has no such section yet).
#
#   bash scripts/bench.sh                    the whole suite, about 20 s
#   bash scripts/bench.sh --no-readme        print only
#   bash scripts/bench.sh [benchmark flags]  e.g. --benchmark_filter=draw (then the README is
#                                            left alone too, since its table would be partial)
#
# Run it on a quiet machine: other work on the same cores moves the ratios by several percent.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

update_readme=1
flags=()
for arg in "$@"; do
    case $arg in
        --no-readme) update_readme=0 ;;
        *)
            flags+=("$arg")
            update_readme=0
            ;;
    esac
done

if [[ ! -f build/native/build.ninja ]]; then
    cmake --preset native
fi
cmake --build --preset native --target dravel_bench

results=build/native/bench-results.md
build/native/bin/dravel_bench --dravel_markdown="$results" "${flags[@]}"

((update_readme)) || exit 0

begin='<!-- bench:begin -->'
end='<!-- bench:end -->'
if ! grep -qxF "$begin" README.md || ! grep -qxF "$end" README.md; then
    cat >>README.md <<EOF

## Performance

Measured by \`bash scripts/bench.sh\` (Google Benchmark, \`bench/\`), which also rewrites the tables
below. Each operation runs on the native build through the binary interface, as the host calls
it, next to its floor: a plain loop that makes the same host calls with the same arguments
through the same function pointers (for create, the same zero-filled allocations; for copy, one
memcpy of the record). Before timing, the program checks that each floor makes exactly the
module's calls. The floors live in a shared library of their own, as the module does: here a
call from a library into the host program costs more than a call within it, and a floor inside
the program ran the draw 20 to 30 % faster than any plug-in could.

Ratios move by a few percent on a busy machine. The draw's also moves with where the linker
places the module's stroke loop and the host's drawing functions: 1.02 to 1.20 over the builds
of this suite, 0.96 to 1.01 with the module built with \`-falign-loops=32\`. Resident memory is
read from \`/proc/self/smaps_rollup\` in a forked child. A new canvas costs only the pages that
create writes; in a process that has released canvases before, glibc hands out blocks of these
sizes from its heap and clears them, so the floor's pages and the module's are all touched.

$begin
$end
EOF
fi

# Everything between the markers is replaced by the new tables.
awk -v begin="$begin" -v end="$end" -v results="$results" '
    $0 == begin { print; while ((getline line < results) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }
' README.md >README.md.new
mv README.md.new README.md
echo "bench: README.md updated"
