#!/usr/bin/env bash
# Runs every test: the unit and integration tests on the normal build, then the unit tests again
# with AddressSanitizer and UndefinedBehaviorSanitizer. The tests labelled "mdns" run apart, beside
# a private avahi-daemon that tools/mdns.sh starts and stops around them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export AVAHI_COMPAT_NOWARN=1

bash "$root/tools/setup.sh"

echo "== build"
bash "$root/tools/build.sh" "$root/build"

echo "== tests"
(cd "$root/build" && ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE mdns)

echo "== tests beside a private mDNS responder"
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build' && ctest --output-on-failure --timeout 600 -j$(nproc) -L mdns"

echo "== tests under the sanitizers"
KELVORY_TARGETS="kelvory_unit_tests kelvory_local_tests kelvory_dnssd_missing_tests kelvory_empty_library kelvory_mdns_tests kelvory_cloud_tests kelvory_cloud_picture_tests kelvory_mode_relay_tests" bash "$root/tools/build.sh" "$root/build-sanitize" \
    -DKELVORY_SANITIZE=ON -DKELVORY_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=$root/tests/sanitizer/lsan.supp
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 900 -L unit -LE slow -j"$(nproc)")
bash "$root/tools/mdns.sh" run -- sh -c "cd '$root/build-sanitize' && ctest --output-on-failure --timeout 900 -L mdns -E '^host_' -j$(nproc)"
