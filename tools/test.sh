#!/usr/bin/env bash
# Runs every test: the VST3 validator and the unit and integration tests on the normal build, then
# the unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded fuzzing
# run of the session state reader with libFuzzer. The tests labelled "mdns" run apart, beside a
# private avahi-daemon that tools/mdns.sh starts and stops around them. Each stage's wall time is
# printed at the end, also when a stage fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export AVAHI_COMPAT_NOWARN=1
jobs=$(nproc)

stage_names=()
stage_seconds=()
stage_name=
stage_started=0

end_stage() {
    if [ -n "$stage_name" ]; then
        stage_names+=("$stage_name")
        stage_seconds+=($((SECONDS - stage_started)))
        stage_name=
    fi
}

stage() {
    end_stage
    echo "== $1"
    stage_name=$1
    stage_started=$SECONDS
}

print_stage_times() {
    local status=$?
    end_stage
    echo "== stage times (wall)"
    local i
    for i in "${!stage_names[@]}"; do
        printf '%-44s %4d:%02d\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
    done
    printf '%-44s %4d:%02d\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
    exit "$status"
}
trap print_stage_times EXIT

stage "setup"
bash "$root/tools/setup.sh"

# Nothing here runs the benchmarks. Line tables are debug information enough for a failing test's
# stack trace, and the debug information level leaves the generated code as it is.
stage "build"
bash "$root/tools/build.sh" "$root/build" -DKELVORY_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

stage "VST3 validator"
bash "$root/tools/validate-vst3.sh" "$root/build/plugin/Kelvory_artefacts/RelWithDebInfo/VST3/Kelvory.vst3"

stage "tests"
(cd "$root/build" && ctest --output-on-failure --timeout 600 -j"$jobs" -LE mdns)

stage "tests beside a private mDNS responder"
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build' && ctest --output-on-failure --timeout 600 -j$jobs -L mdns"

# One clang configuration serves the sanitizer tests and the fuzzing: everything carries
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's instrumentation.
stage "sanitizer and fuzzer build"
bash "$root/tools/build.sh" "$root/build-sanitize" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVORY_SANITIZE=ON -DKELVORY_FUZZ=ON -DKELVORY_BUILD_PLUGIN=OFF -DKELVORY_BUILD_BENCHMARKS=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizer/ubsan.supp

stage "tests under the sanitizers"
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 900 -L unit -LE slow -j"$jobs")
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build-sanitize' && ctest --output-on-failure --timeout 900 -L mdns -E '^host_' -j$jobs"

stage "fuzzing the session state reader"
corpus=$root/build-sanitize/corpus/session-state
findings=$root/build-sanitize/findings
mkdir -p "$corpus" "$findings"
"$root/build-sanitize/tests/fuzz/kelvory_fuzz_session_seeds" "$corpus"
# A finding is written to the findings folder and fails this step; it then becomes a unit test.
"$root/build-sanitize/tests/fuzz/kelvory_fuzz_session_state" -max_total_time="${KELVORY_FUZZ_SECONDS:-60}" \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus"
