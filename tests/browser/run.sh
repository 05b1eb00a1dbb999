#!/bin/sh
# Installs the browser tests' packages from the lockfile, then runs node test files against a
# native test program: run.sh PROGRAM SCREENSHOT_FOLDER [TEST_FILE...] (default bridge.test.mjs).
# The program must print "ROOT <root address>" and serve until its standard input closes; the
# tests find it in KELVORY_TEST_SERVER and the folder in KELVORY_SCREENSHOTS (browserSupport.mjs).
# ctest entries that use this node project take the resource lock "browser_npm", since npm ci
# replaces node_modules.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shots=${2:-}
shift 2 || shift $#
[ $# -gt 0 ] || set -- bridge.test.mjs
cd "$here"
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
KELVORY_TEST_SERVER=$program KELVORY_SCREENSHOTS=$shots node --test --test-concurrency=1 "$@"
