#!/usr/bin/env bash
# ThreadSanitizer run of the tests (manual; CI runs the AddressSanitizer build).
# clang with LLVM's OpenMP runtime and its archer tool, so that OpenMP's own
# synchronisation is understood; reports from inside the uninstrumented runtime are suppressed.
# Death tests are skipped: the sanitizer's own output changes their messages. So are the tests
# that signal a program while it writes: the sanitizer defers a signal that lands on a thread
# outside instrumented code (an idle OpenMP worker) until that thread next enters it, so the
# program ends later than the signal was sent, not where the test stopped it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread \
  -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
supp=$(mktemp)
trap 'rm -f "$supp"' EXIT
printf 'called_from_lib:libomp.so.5\nrace:libomp.so.5\n' >"$supp"
chmod 644 "$supp"  # read also by the tests' runs as an unprivileged user
export OMP_TOOL_LIBRARIES=/usr/lib/llvm-14/lib/libarcher.so
export TSAN_OPTIONS="halt_on_error=1 report_signal_unsafe=0 ignore_noninstrumented_modules=1 suppressions=$supp"
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -E 'Death|Fatal|Refus|Window|Failed|SignalDuringTheWrite'
