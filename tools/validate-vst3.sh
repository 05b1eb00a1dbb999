#!/usr/bin/env bash
# Runs Steinberg's VST3 validator with its extensive tests on a built bundle, headless and with a
# throw-away HOME: tools/validate-vst3.sh BUNDLE
# The plug-in's single program is deliberately unnamed, which the validator reports as one failed
# test; any other failure, a crash, a hang or a missing result line fails this step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=$1
validator=$root/../shared/tools/vst3-validator/validator
expected_error='ERROR: Programlist 000->Program 000: has no name!!!'

if [ ! -x "$validator" ]; then
    echo "VST3 validator not at hand ($validator): conformance check skipped"
    exit 0
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log=$home/validator.log

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" \
    timeout --kill-after=10 600 "$validator" -e "$bundle" >"$log" 2>&1 </dev/null || status=$?

result=$(grep -E '^ *Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)
unexpected=$(grep -E 'ERROR' "$log" | grep -vxF "$expected_error" || true)
failed=$(sed -nE 's/.*Result: [0-9]+ tests passed, ([0-9]+) tests failed.*/\1/p' <<<"$result")

fail() {
    echo "VST3 validator: $1" >&2
    tail -n 40 "$log" >&2
    exit 1
}

[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "did not finish within 600 s"
# The validator ends with 255 when a test failed; anything else but 0 is a crash.
[ "$status" -eq 0 ] || [ "$status" -eq 255 ] || fail "ended with status $status"
[ -n "$result" ] || fail "printed no result line"
[ -z "$unexpected" ] || fail "unexpected errors:
$unexpected"
[ "$failed" -le 1 ] || fail "$failed tests failed"
[ "$failed" -eq 0 ] || grep -qxF "$expected_error" "$log" || fail "a test failed without an error line"

echo "VST3 validator:$(sed 's/^ *Result://' <<<"$result")"
