#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every suite:
#   interface checks (typecheck, lint, formatting) and unit tests (Vitest),
#   C++ tests (CTest) in an ASan/UBSan build, and those that run only without sanitizers in
#   the optimised build,
#   the bounded fuzz run, and the end-to-end tests (Chromium, Xvfb) on the optimised build.
# Prints each stage's time, then one line "N passed, N failed" summing all suites; exits
# non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
RESULTS="$ROOT/build/test-results"

SETUP_START=$SECONDS
bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
source scripts/toolchain.sh
rm -rf "$RESULTS" && mkdir -p "$RESULTS"
printf 'setup\t%d\n' $((SECONDS - SETUP_START)) >"$RESULTS/times.tsv"

# Stage times: `stage NAME` ends the stage running so far and starts NAME.
STAGE="" STAGE_START=$SECONDS
stage() {
  [[ -n "$STAGE" ]] && printf '%s\t%d\n' "$STAGE" $((SECONDS - STAGE_START)) >>"$RESULTS/times.tsv"
  STAGE="$1" STAGE_START=$SECONDS
}

# A check is a step that is not a test runner of its own (build, lint, ...).
check() {
  local name="$1"; shift
  echo "=== $name"
  if "$@"; then echo "pass $name" >>"$RESULTS/checks.txt"; return 0; fi
  echo "fail $name" >>"$RESULTS/checks.txt"; echo "!!! $name failed"; return 1
}

JOBS="$(nproc)"
export CTEST_PARALLEL_LEVEL="$JOBS"
# ccache, when installed, lets the several C++ builds below reuse each other's work.
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  # The server's precompiled header can be cached only with these relaxed checks.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

stage "interface checks"
check "interface build" npm run --silent build
check "typecheck" npm run --silent typecheck
check "lint" npm run --silent lint
check "names" node scripts/check-names.mjs
check "clang-format" bash -c 'git ls-files "*.cpp" "*.h" "*.hpp" | xargs -r clang-format --dry-run -Werror'
check "prettier" npm run --silent format:check

stage "interface unit tests"
echo "=== interface unit tests"
npx vitest run --reporter=default --reporter=junit --outputFile.junit="$RESULTS/vitest.xml" \
  || { [[ -s "$RESULTS/vitest.xml" ]] || echo "fail vitest (no report)" >>"$RESULTS/checks.txt"; }

# The optimised build makes what the end-to-end tests, the package and the benchmarks run. The
# C++ tests run in the sanitizer build below; here only the executables with cases that run
# only without sanitizers are built and run.
stage "optimised build and unsanitized C++ tests"
if check "native build" bash -c "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $LAUNCHER >/dev/null && cmake --build build -j $JOBS --target e2e_executables unsanitized_tests"; then
  echo "=== C++ tests without sanitizers"
  ctest --test-dir build --output-on-failure --output-junit "$RESULTS/ctest.xml" -j "$JOBS" -L unsanitized \
    || { [[ -s "$RESULTS/ctest.xml" ]] || echo "fail ctest (no report)" >>"$RESULTS/checks.txt"; }
fi

# The sanitizer build leaves out the window executables, which no C++ test runs.
stage "sanitizer build and C++ tests"
if check "sanitizer build" bash -c "cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON -DORVANTA_BUILD_HOST=OFF $LAUNCHER >/dev/null && cmake --build build-asan -j $JOBS"; then
  echo "=== C++ tests under ASan/UBSan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure --output-junit "$RESULTS/ctest-asan.xml" -j "$JOBS" \
    || { [[ -s "$RESULTS/ctest-asan.xml" ]] || echo "fail ctest-asan (no report)" >>"$RESULTS/checks.txt"; }
fi

stage "fuzz"
if check "fuzz build" bash -c "CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVANTA_FUZZ=ON -DORVANTA_BUILD_HOST=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $LAUNCHER >/dev/null && cmake --build build-fuzz -j $JOBS --target fuzz_targets"; then
  for target in build-fuzz/fuzz/*_fuzz; do
    [[ -x "$target" ]] || continue
    name="$(basename "$target")"
    corpus="$ROOT/build-fuzz/corpus-$name" && mkdir -p "$corpus"
    seeds="$ROOT/src/fuzz/seeds/${name%_fuzz}"
    check "fuzz $name (60 s)" "$target" -max_total_time=60 -timeout=10 -print_final_stats=0 "$corpus" ${seeds:+$( [[ -d $seeds ]] && echo "$seeds")}
  done
fi

# The Debian package, made with CPack in the optimised build directory: built,
# validated, installed, run and removed again (scripts/test-package.sh).
stage "package"
check "package (build, validate, install, run, remove)" bash scripts/test-package.sh build

# The set-up on a plain Debian 12 tree (debootstrap): slow, so only when asked for.
if [[ "${ORVANTA_TEST_FRESH_DEBIAN:-}" == 1 ]]; then
  stage "fresh Debian 12"
  check "setup on a fresh Debian 12 (debootstrap)" bash scripts/test-fresh-debian.sh
fi

stage "end-to-end tests"
echo "=== end-to-end tests"
ORVANTA_BUILD_DIR="$ROOT/build" npx vitest run --config e2e/vitest.config.ts \
  --reporter=default --reporter=junit --outputFile.junit="$RESULTS/e2e.xml" \
  || { [[ -s "$RESULTS/e2e.xml" ]] || echo "fail e2e (no report)" >>"$RESULTS/checks.txt"; }

stage ""
echo "=== stage times"
awk -F'\t' '{ printf "%-32s %3d min %02d s\n", $1, $2 / 60, $2 % 60; total += $2 }
  END { printf "%-32s %3d min %02d s\n", "total", total / 60, total % 60 }' "$RESULTS/times.tsv"
node scripts/summarize.mjs "$RESULTS"
