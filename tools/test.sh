#!/usr/bin/env bash
# Runs every test: the VST3 validator and the unit and integration tests on the normal build, then the unit tests again
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded fuzzing run of the session
# state reader with libFuzzer and AddressSanitizer. The tests labelled "mdns" run apart, beside
# a private avahi-daemon that tools/mdns.sh starts and stops around them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export AVAHI_COMPAT_NOWARN=1

bash "$root/tools/setup.sh"

echo "== build"
bash "$root/tools/build.sh" "$root/build"

echo "== VST3 validator"
bash "$root/tools/validate-vst3.sh" "$root/build/plugin/Kelvory_artefacts/RelWithDebInfo/VST3/Kelvory.vst3"

echo "== tests"
(cd "$root/build" && ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE mdns)

echo "== tests beside a private mDNS responder"
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build' && ctest --output-on-failure --timeout 600 -j$(nproc) -L mdns"

echo "== tests under the sanitizers"
bash "$root/tools/build.sh" "$root/build-sanitize" \
    -DKELVORY_SANITIZE=ON -DKELVORY_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 900 -L unit -LE slow -j"$(nproc)")
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build-sanitize' && ctest --output-on-failure --timeout 900 -L mdns -E '^host_' -j$(nproc)"

echo "== fuzzing the session state reader"
# A third configuration with clang: JUCE and our library carry the fuzzer's instrumentation.
KELVORY_TARGETS="kelvory_fuzz_session_state kelvory_fuzz_session_seeds" bash "$root/tools/build.sh" "$root/build-fuzz" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVORY_FUZZ=ON -DKELVORY_BUILD_BENCHMARKS=OFF
corpus=$root/build-fuzz/corpus/session-state
mkdir -p "$corpus" "$root/build-fuzz/findings"
"$root/build-fuzz/tests/fuzz/kelvory_fuzz_session_seeds" "$corpus"
# A finding is written to build-fuzz/findings and fails this step; it then becomes a unit test.
"$root/build-fuzz/tests/fuzz/kelvory_fuzz_session_state" -max_total_time="${KELVORY_FUZZ_SECONDS:-60}" \
    -artifact_prefix="$root/build-fuzz/findings/" -print_final_stats=1 "$corpus"
