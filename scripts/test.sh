#!/usr/bin/env bash
# Sets everything up, builds and runs every test: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz corpora.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

# The normal build is built as the package is (Release), so warnings that only
# full optimisation shows fail here too.
scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DFALMIRA_SANITIZE=ON -DFALMIRA_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 600)

# libFuzzer targets replay their corpora (tests/fuzz/corpus/<target>); longer
# fuzzing runs are done by hand: build-fuzz/fuzz/<target> -max_total_time=600 <new dir> <corpus>.
if [[ -d tests/fuzz ]]; then
  CC=clang CXX=clang++ scripts/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DFALMIRA_FUZZ=ON \
    -DFALMIRA_TESTS=OFF -DFALMIRA_BENCH=OFF
  for fuzzer in build-fuzz/fuzz/*; do
    [[ -x "$fuzzer" ]] || continue
    name=$(basename "$fuzzer")
    corpus="tests/fuzz/corpus/$name"
    [[ -d "$corpus" ]] || continue
    echo "fuzz corpus: $name"
    ASAN_OPTIONS=detect_leaks=0 "$fuzzer" -runs=0 "$corpus"
  done
fi
echo "Todos os testes passaram."
