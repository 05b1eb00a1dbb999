#!/usr/bin/env bash
# Configures and builds one configuration: tools/build.sh BUILD_DIR [extra cmake arguments...]
# A new folder gets the Ninja generator, which keeps every core busy to the last link; a folder
# configured before keeps its generator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1; shift
jobs=$(nproc)
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j"$jobs" ${KELVORY_TARGETS:+--target $KELVORY_TARGETS}
