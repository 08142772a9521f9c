#!/bin/bash -eu
# Builds the fuzz targets as the fuzzing service builds a project (OSS-Fuzz's compile step runs
# this as $SRC/build.sh), with the compilers, flags and engine it gives:
#
#   $CC, $CXX              the compilers (clang)
#   $CFLAGS, $CXXFLAGS     its sanitizer and its instrumentation (a fuzzing engine's, or a
#                          coverage report's), which the build takes as they are
#   $LIB_FUZZING_ENGINE    what links a target's main: -fsanitize=fuzzer, or a library
#   $SRC                   where the source is: $SRC/kesmo_dravel
#   $OUT                   where the targets go, and beside each what the service reads with it:
#                          TARGET_seed_corpus.zip, TARGET.dict, TARGET.options
#
# and the module that three of the targets load from beside them (kesmo_dravel.so). The build
# tree is $WORK/kesmo_dravel-build ($SRC's when $WORK is not set); DRAVEL_BUILD_JOBS bounds the
# compiles at once (default: one per processor). tools/tests/oss_fuzz_build_test.sh runs it here.
set -eu
source_dir=$SRC/kesmo_dravel
build_dir=${WORK:-$SRC}/kesmo_dravel-build

# Everything as the service's flags say: no build type's flags of its own, no instrumentation or
# sanitizer of the project's on top, and a warning is no failure (the service's clang is newer
# than the one the project is held to). GoogleTest, which the host side links, is compiled with
# the service's C++ library, as everything else.
cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE= \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
    -DDRAVEL_FUZZ=ON -DDRAVEL_FUZZ_INSTRUMENT=OFF \
    -DDRAVEL_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" \
    -DDRAVEL_SANITIZERS= -DDRAVEL_WERROR=OFF -DDRAVEL_BENCHMARKS=OFF \
    -DDRAVEL_SYSTEM_GTEST=OFF
cmake --build "$build_dir" --target dravel_fuzz_targets --parallel "${DRAVEL_BUILD_JOBS:-$(nproc)}"

# Each target, its options and dictionary (fuzz/CMakeLists.txt puts them beside it) and its seeds
# (fuzz/corpus/NAME for the target fuzz_NAME), zipped flat with Python's own zipfile.
bin=$build_dir/bin
for target in "$bin"/fuzz_*; do
    [[ -x $target && $target != *.* ]] || continue
    name=$(basename "$target")
    cp "$target" "$OUT/$name"
    for extra in options dict; do
        if [[ -f $bin/$name.$extra ]]; then cp "$bin/$name.$extra" "$OUT/$name.$extra"; fi
    done
    corpus=$source_dir/fuzz/corpus/${name#fuzz_}
    rm -f "$OUT/${name}_seed_corpus.zip"
    (cd "$corpus" && python3 -m zipfile -c "$OUT/${name}_seed_corpus.zip" ./*)
done
# Loaded by host_calls, http_request and live_channel from their own folder; not executable, so
# that nothing takes it for a target.
install -m 644 "$bin/kesmo_dravel.so" "$OUT/kesmo_dravel.so"
