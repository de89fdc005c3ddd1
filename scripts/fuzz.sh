#!/usr/bin/env bash
# The fuzz targets of fuzz/: built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build/fuzz, then
#   scripts/fuzz.sh regress              every target over its seed corpus, each input once
#   scripts/fuzz.sh run SECONDS [NAME..] each target (or the named ones) fuzzed for SECONDS, as
#                                        many at once as FUZZ_JOBS says (default: one per core)
#   scripts/fuzz.sh seeds                rewrites the generated seeds of fuzz/corpus/
# A run keeps what it learns and finds under fuzz/findings/<name>/ (new inputs in corpus/, crashes,
# leaks and time-outs as crash-*, leak-*, timeout-*) and its log in fuzz/findings/<name>.log. An input
# that found a defect goes into fuzz/corpus/<name>/ once the defect is mended, so that the
# regression keeps it found. FUZZ_ARGS adds libFuzzer options to a run.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=build/fuzz
JOBS=${JOBS:-$(nproc)}
TARGETS="greeting reply_frames collectors stream_reader stream_roundtrip records proxy reply_paths history
server_command server_options server_wire ini profile archive_records server_error log_chunk passphrase_file
version_file cabinet_reply dlst_lines window_pos server_listing histories ls_lines logon_profile get_model stub_document schedule_file work_file doclink_reply admin_replies checkpoint run_end
schedule_server_lines schedule_reply_lines enumerator_listing list_reply"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {
    # A tree configured with another compiler cannot be switched to clang in place.
    if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$BUILD/CMakeCache.txt"; then
        rm -rf "$BUILD"
    fi
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELLARY_FUZZ=ON -DPELLARY_SANITIZE=ON -DPELLARY_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j "$JOBS"
}

regress() {
    local failed=0 start=$SECONDS
    for name in $TARGETS; do
        local files=(fuzz/corpus/"$name"/*)
        if [ ! -e "${files[0]}" ]; then
            echo "fuzz_$name: no seeds in fuzz/corpus/$name" >&2
            failed=1
            continue
        fi
        local log=$BUILD/regress_$name.log
        if "$BUILD/fuzz/fuzz_$name" -timeout=5 "${files[@]}" >"$log" 2>&1; then
            echo "fuzz_$name: ${#files[@]} inputs pass"
            continue
        fi
        # One run stops at the first failure: name every input that fails, each with its reason.
        failed=1
        : >"$log"
        for f in "${files[@]}"; do
            if ! "$BUILD/fuzz/fuzz_$name" -timeout=5 "$f" >"$log.one" 2>&1; then
                local why
                why=$(grep -m 1 -E 'fuzz check failed|ERROR: |runtime error|terminate called' "$log.one" || true)
                echo "fuzz_$name: FAILED on $f: $why" >&2
            fi
            cat "$log.one" >>"$log"
        done
        rm -f "$log.one"
        echo "fuzz_$name: see $log" >&2
    done
    echo "fuzz regression: $((SECONDS - start)) s"
    return $failed
}

run_one() {
    local name=$1 seconds=$2 out=fuzz/findings/$1
    mkdir -p "$out/corpus"
    local dict=()
    [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
    # shellcheck disable=SC2086
    if "$BUILD/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/" "${dict[@]}" ${FUZZ_ARGS:-} "$out/corpus" "fuzz/corpus/$name" >"$out.log" 2>&1; then
        status=clean
    else
        status=FINDING
    fi
    local execs cov
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out.log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out.log" | tail -n 1)
    echo "fuzz_$name: $status, ${execs:-?} executions, ${cov:-no coverage line}"
    [ "$status" = clean ]
}

run() {
    local seconds=${1:?run needs SECONDS}
    shift
    local names=${*:-$TARGETS}
    export -f run_one
    export BUILD FUZZ_ARGS
    # shellcheck disable=SC2086
    printf '%s\n' $names | xargs -P "${FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"
}

case "${1:-}" in
    regress)
        build
        regress
        ;;
    run)
        shift
        build
        run "$@"
        ;;
    seeds)
        build
        "$BUILD/fuzz/fuzz_make_seeds" fuzz/corpus
        ;;
    *)
        echo "usage: $0 regress | run SECONDS [NAME...] | seeds" >&2
        exit 2
        ;;
esac
