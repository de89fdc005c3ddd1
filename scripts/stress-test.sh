#!/usr/bin/env bash
# The whole suite again and again on a machine kept busy, to find the tests that hold only on an idle
# one before CI does:
#   scripts/stress-test.sh [RUNS]     RUNS rounds (default 3) of ctest in build/test and, when it is
#                                     built, in build/tsan (the window tests aside, as `make test`)
# Each round runs the suite with the sanitizers' settings of `make test` while stress-ng loads the
# processors and the disk beside it; the load ends with the script. It stops at the first red round
# and names the round and the tests that failed; their output is in build/*/Testing/Temporary/.
# It builds nothing: `make test` (or the build of build/test and build/tsan) comes first.
# STRESS_CPU and STRESS_IO set the number of stress-ng's processor and disk workers (default: one
# processor worker per core, two disk workers); JOBS the tests run at once (default: one per core).
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
ROOT=$(pwd)
RUNS=${1:-3}
JOBS=${JOBS:-$(nproc)}
STRESS_CPU=${STRESS_CPU:-$(nproc)}
STRESS_IO=${STRESS_IO:-2}

case "$RUNS" in
'' | *[!0-9]*)
    echo "usage: $0 [RUNS]" >&2
    exit 2
    ;;
esac
if [ ! -f build/test/CTestTestfile.cmake ]; then
    echo "build/test is not built: run make test first" >&2
    exit 2
fi
if ! command -v stress-ng >/dev/null; then
    echo "stress-ng is not installed (Debian package stress-ng)" >&2
    exit 2
fi

stress_pid=
stop_load() {
    if [ -n "$stress_pid" ]; then
        kill "$stress_pid" 2>/dev/null
        wait "$stress_pid" 2>/dev/null
        stress_pid=
    fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

stress-ng --cpu "$STRESS_CPU" --io "$STRESS_IO" --quiet &
stress_pid=$!

# One suite in one build folder; prints the failed tests and returns non-zero when any failed.
suite() {
    local folder=$1
    shift
    local log
    log=$(mktemp)
    (cd "$folder" && "$@" ctest --output-on-failure -j "$JOBS" --timeout 300 "${SUITE_ARGS[@]}") >"$log" 2>&1
    local rc=$?
    tail -n 3 "$log"
    if [ $rc -ne 0 ]; then
        sed -n '/The following tests FAILED/,$p' "$log"
        echo "the whole output: $log"
    else
        rm -f "$log"
    fi
    return $rc
}

for run in $(seq 1 "$RUNS"); do
    echo "== run $run of $RUNS under load: build/test"
    SUITE_ARGS=()
    if ! suite build/test env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions="$ROOT/tests/lsan.supp":print_suppressions=0; then
        echo "RED: run $run, build/test"
        exit 1
    fi
    if [ -f build/tsan/CTestTestfile.cmake ]; then
        echo "== run $run of $RUNS under load: build/tsan"
        SUITE_ARGS=(-LE gui)
        if ! suite build/tsan env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$ROOT/tests/tsan.supp"; then
            echo "RED: run $run, build/tsan"
            exit 1
        fi
    fi
    echo "green: run $run"
done
echo "all $RUNS runs green under load"
