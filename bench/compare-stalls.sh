#!/bin/sh
# Runs the benchmarks of StallBenchmarks.cmake as built in BUILD_DIR and as built against a
# reference build (its sources, its compile flags and its libraries, read and never changed),
# one after the other in the same run, and prints each figure beside the reference's with the
# ratio now / reference.
# Usage: bench/compare-stalls.sh BUILD_DIR REFERENCE_BUILD_DIR
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
reference=$(cd "$2" && pwd)
scratch=$build/stall-reference
benchmarks="kelvory_bench_restore_local kelvory_bench_rotate_repaint kelvory_bench_blocked_edit"
cpus="taskset -c 2-7"

# shellcheck disable=SC2086
$cpus cmake --build "$build" -j3 --target $benchmarks > /dev/null

# The reference's own compile and link lines of a benchmark that links the plug-in code and
# the fake service, with this folder's benchmark sources put in.
mkdir -p "$scratch/include/bench"
cp "$root/bench/BenchMeasure.h" "$root/bench/BenchEnvironment.h" "$root/bench/PeakMemory.h" "$root/bench/BenchPhoto.h" "$scratch/include/bench/"
python3 - "$root" "$reference" "$scratch" <<'PY'
import json, shlex, sys, os
root, reference, scratch = sys.argv[1:]
commands = json.load (open (os.path.join (reference, "compile_commands.json")))
entry = next (c for c in commands if c["file"].endswith ("bench/AudioUnderLoadBench.cpp"))
words = shlex.split (entry["command"])
flags, skip = [], False
for word in words[1:]:
    if skip: skip = False; continue
    if word in ("-o", "-c"): skip = True; continue
    flags.append (word)
source = open (os.path.join (reference, "CMakeCache.txt")).read().split ("CMAKE_HOME_DIRECTORY:INTERNAL=")[1].split ("\n")[0]
link = open (os.path.join (reference, "bench/CMakeFiles/kelvory_bench_audio_under_load.dir/link.txt")).read().split()
libraries = link[link.index ("-o") + 2:]
targets = {
    "kelvory_bench_restore_local": ["bench/RestoreLocalSessionBench.cpp", "tests/support/TestEnvironment.cpp"],
    "kelvory_bench_rotate_repaint": ["bench/RotateRepaintBench.cpp", "tests/support/TestEnvironment.cpp", "tests/support/PageClient.cpp"],
    "kelvory_bench_blocked_edit": ["bench/BlockedEditBench.cpp", "tests/support/TestEnvironment.cpp",
                                   "tests/support/ServiceOriginForTests.cpp"],
}
with open (os.path.join (scratch, "build.sh"), "w") as script:
    script.write ("set -e\n")
    for target, sources in targets.items():
        objects = []
        for i, path in enumerate (sources):
            # The benchmark itself from this folder, the test support from the reference.
            file = os.path.join (root if path.startswith ("bench/") else source, path)
            obj = os.path.join (scratch, "%s.%d.o" % (target, i))
            objects.append (obj)
            script.write (shlex.join ([words[0], "-I" + os.path.join (scratch, "include")] + flags + ["-c", file, "-o", obj]) + "\n")
        script.write ("(cd %s && %s)\n" % (shlex.quote (os.path.join (reference, "bench")),
                      shlex.join ([words[0], "-O2", "-g"] + objects + ["-o", os.path.join (scratch, target)] + libraries)))
PY
(cd "$reference/bench" && $cpus sh "$scratch/build.sh")

compare ()
{
    name=$1; shift
    $cpus "$scratch/$name" "$@" > "$scratch/$name.reference"
    $cpus "$build/bench/$name" "$@" > "$scratch/$name.now"
    echo "== $name $*"
    head -n 1 "$scratch/$name.now"
    # Figures are the numbers of a line, read field by field against the reference's line.
    awk 'NR == FNR { if (FNR > 1) reference[FNR] = $0; next }
         FNR > 1 {
             printf "  now:       %s\n  reference: %s\n", $0, reference[FNR]
             split (reference[FNR], r, " +"); m = split ($0, c, " +")
             for (i = 1; i <= m; ++i)
                 if (c[i] ~ /^[0-9.]+$/ && r[i] + 0 > 0)
                     printf "  ratio now/reference (%s %s): %.3f\n", c[i], c[i + 1], c[i] / r[i]
         }' "$scratch/$name.reference" "$scratch/$name.now"
}

compare kelvory_bench_restore_local 50 3
compare kelvory_bench_rotate_repaint 48 30 5
compare kelvory_bench_blocked_edit 20
