#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/test.sh              the normal build and all tests
#   tools/test.sh --sanitize   the C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tools/test.sh --fuzz SECS  builds the fuzz targets (clang, libFuzzer) and runs each for SECS seconds
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup-deps.sh"
jobs="$(nproc)"
# Each test executable runs as four processes (GoogleTest's shards) rather than a process a test,
# and twice as many run at once as there are processors: most tests spend their time waiting on
# child processes, sockets and timers, and process start-up was over half of the rest.
test_jobs="$((jobs * 2))"

# The pages build folder $1 built for itself (none when it embeds a prebuilt page folder).
own_pages() {
  if [ -f "$1/src/config/pages-dist.stamp" ] &&
    grep -qx 'QUORVANE_PAGES_DIR:PATH=' "$1/CMakeCache.txt"; then
    echo "$1/src/config/pages-dist"
  fi
}

case "${1:-}" in
  --sanitize)
    build="$root/build-asan"
    # The pages are the same whatever the C++ flags: when the normal stage has built them, they
    # are embedded from its build folder (brought up to date first, a no-op when nothing changed)
    # rather than built again; without that folder they are built here.
    test_build="${QUORVANE_TEST_BUILD_DIR:-$root/build-test}"
    pages="$(own_pages "$test_build")"
    if [ -n "$pages" ] && ! cmake --build "$test_build" --target src/config/pages-dist.stamp; then
      pages=""
    fi
    # Line tables only (-g1): the sanitizers' reports still name file and line, and full debug
    # information was about a quarter of the compiler's time on the coroutine-heavy files.
    # The benchmarks are built in the normal stage; this one builds what the tests run. The tests'
    # precompiled header saved about an eighth of the test objects' time here (none at -Og).
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DQUORVANE_BENCHES=OFF \
      -DQUORVANE_TEST_SHARDS=4 -DQUORVANE_TEST_PCH=ON -DQUORVANE_PAGES_DIR="$pages"
    cmake --build "$build"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS="print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp" \
      ctest --test-dir "$build" --output-on-failure -j"$test_jobs"
    ;;
  --fuzz)
    secs="${2:-30}"
    build="$root/build-fuzz"
    CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF
    cmake --build "$build" --target fuzz_targets
    for target in "$build"/tools/fuzz/*_fuzz; do
      corpus="$(mktemp -d)"
      echo "fuzzing $(basename "$target") for ${secs}s"
      seeds="$root/tools/fuzz/seeds/$(basename "$target")"
      [ -d "$seeds" ] || seeds=""
      "$target" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 "$corpus" $seeds \
        > "$corpus.log" 2>&1 || { tail -n 40 "$corpus.log"; exit 1; }
      tail -n 2 "$corpus.log"
      rm -f "$corpus.log"
      rm -rf "$corpus"
    done
    ;;
  "")
    # A build folder of its own, without debug information (most of the compiler's time on the
    # coroutine-heavy files) and at -Og, which took a fifth to a third less compiler time than -O1
    # on the test files; the sanitizer stage builds with -O0 -g1.
    build="${QUORVANE_TEST_BUILD_DIR:-$root/build-test}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-Og -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-Og -DNDEBUG" \
      -DQUORVANE_TEST_SHARDS=4
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure -j"$test_jobs"
    # The page tests: logic under node --test, widgets in chromium against the built pages. The
    # page dependencies are installed when missing or older than the lock file.
    if [ ! -f "$root/pages/node_modules/.package-lock.json" ] ||
      [ "$root/pages/package-lock.json" -nt "$root/pages/node_modules/.package-lock.json" ]; then
      (cd "$root/pages" && npm ci --no-audit --no-fund)
    fi
    # The app's pages the build above made are the ones the page-build test checks; it builds
    # them itself only when the build folder embeds a prebuilt page folder instead.
    (cd "$root/pages" && QUORVANE_APP_PAGES_DIR="$(own_pages "$build")" npm test)
    ;;
  *)
    echo "usage: tools/test.sh [--sanitize | --fuzz SECONDS]" >&2
    exit 2
    ;;
esac
