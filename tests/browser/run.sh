#!/bin/sh
# Installs the browser tests' packages from the lockfile, then runs them against the given native
# test server (ctest passes the built program and a folder for screenshots). Tests that share this
# node project take the ctest resource lock "browser_npm", since npm ci replaces node_modules.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
KELVORY_BRIDGE_SERVER=$1 KELVORY_SCREENSHOTS=${2:-} node --test --test-concurrency=1 bridge.test.mjs
