#!/bin/sh
# Installs a node project's packages from its lockfile: tools/npm-ci.sh FOLDER
# Build folders and test runs share FOLDER/node_modules, so the install holds a lock on the
# lockfile (a build reading the packages holds it shared: `flock -s`), and is skipped when the
# packages there were installed from the very same lockfile.
set -eu
cd "$1"
exec 9<package-lock.json
flock 9
installed=node_modules/.installed-package-lock.json
if cmp -s package-lock.json "$installed"; then
    exit 0
fi
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
cp package-lock.json "$installed"
