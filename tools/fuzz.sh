#!/usr/bin/env bash
# Fuzzes the PLY mesh reader for a bounded time with little memory:
#   bash tools/fuzz.sh SECONDS
# Configures a clang build in build-fuzz with -DBUILD_FUZZERS=ON, builds only the
# fuzz target and runs it on a copy of tests/fuzz/corpus. Exits non-zero when the
# fuzzer finds a crash, a leak, undefined behaviour or an oversized allocation
# (the reproducer is left in build-fuzz/findings). The reader's own messages for
# malformed input are silenced (-close_fd_mask=2); the fuzzer's and sanitizers'
# reports still print.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bash tools/fuzz.sh SECONDS}

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON \
      -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target ply_fuzz -j"$(nproc)"

work=build-fuzz/fuzz-run
rm -rf "$work"
mkdir -p "$work/corpus" build-fuzz/findings
cp tests/fuzz/corpus/* "$work/corpus/"
fuzzer=$(find build-fuzz -name ply_fuzz -type f -perm -u+x | head -1)
# Each input goes through a file: keep those in memory when possible.
scratch=$(mktemp -d /dev/shm/ply_fuzz.XXXXXX 2>/dev/null || mktemp -d "$(pwd)/$work/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
TMPDIR="$scratch" \
  "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=256 \
            -max_len=65536 -timeout=10 -close_fd_mask=2 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
