#!/bin/sh
# Runs node test files against a native test program, with the web app's packages (web/, one node
# project for every browser test): run.sh PROGRAM SCREENSHOT_FOLDER [TEST_FILE...]
# (default bridge.test.mjs).
# The program must print "ROOT <root address>" and serve until its standard input closes; the
# tests find it in KELVORY_TEST_SERVER and the folder in KELVORY_SCREENSHOTS (browserSupport.mjs).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shots=${2:-}
shift 2 || shift $#
[ $# -gt 0 ] || set -- bridge.test.mjs
sh "$here/../../tools/npm-ci.sh" "$here/../../web"
cd "$here"
# Node finds packages in a node_modules folder beside the test files.
[ -L node_modules ] || rm -rf node_modules
ln -sfn ../../web/node_modules node_modules
KELVORY_TEST_SERVER=$program KELVORY_SCREENSHOTS=$shots node --test --test-concurrency=1 "$@"
