#!/usr/bin/env python3
"""How long closing the plug-in's window holds the host's message thread when the window's browser
program does not end at once on its closed socket (it lingers LINGER seconds), for one or more
bundles side by side, through the project's VST3 host. The browser program of each bundle is
replaced by tests/integration/recording_browser.py, which lingers as told; the figure is the
host's own measure of its close call ("closeMilliseconds" of editor-steps), median of RUNS, with
each bundle's ratio to the first. Also tells whether the lingering program was gone (ended and
reaped) a few seconds after the close.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/window_close_bench.py \\
           HOST BUNDLE [BUNDLE...] [--runs 5] [--linger 10]
The host must offer "editor-steps" with "closeMilliseconds" (this tree's kelvory-host loads any
bundle).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from page_address import recording_bundle, wait_for_address  # noqa: E402


def children_named(pid, name):
    """Descendants of pid whose command line runs name, with their states."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if int(fields[1]) == pid and name in command:
            found.append(fields[0])
    return found


def one_close(host, bundle, linger):
    with tempfile.TemporaryDirectory(prefix="kelvory-close-bench-") as folder:
        copy, environment = recording_bundle(bundle, folder, show_page=False)
        environment.update(HOME=os.path.join(folder, "home"), KELVORY_TEST_BROWSER_LINGERS=str(linger),
                           AVAHI_COMPAT_NOWARN="1")
        os.makedirs(environment["HOME"])
        process = subprocess.Popen([host, "--plugin", copy, "editor-steps"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                   env=dict(os.environ, **environment))

        def step(command, key):
            process.stdin.write(command + "\n")
            process.stdin.flush()
            for line in process.stdout:
                if line.startswith("{") and key in json.loads(line):
                    return json.loads(line)
            raise RuntimeError(f"the host ended before answering {command}")

        try:
            step("open", "pagePort")
            wait_for_address(environment)
            closed = step("close", "editorClosed")
            # The program is killed by the reaper a while after the close (or ends by itself).
            end = time.monotonic() + linger + 5
            while children_named(process.pid, "kelvory-browser") and time.monotonic() < end:
                time.sleep(0.1)
            gone = not children_named(process.pid, "kelvory-browser")
        finally:
            process.stdin.close()
            process.wait(timeout=60)
        return closed["closeMilliseconds"], gone


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("bundles", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--linger", type=float, default=10)
    arguments = parser.parse_args()

    medians = []
    for bundle in arguments.bundles:
        figures = [one_close(arguments.host, bundle, arguments.linger) for _ in range(arguments.runs)]
        median = statistics.median(ms for ms, _ in figures)
        medians.append(median)
        print(f"{bundle}: close held the message thread {median:.1f} ms (median of {arguments.runs}; "
              f"runs {', '.join(f'{ms:.0f}' for ms, _ in figures)}), lingering program gone afterwards: "
              f"{all(gone for _, gone in figures)}")
    for bundle, median in zip(arguments.bundles[1:], medians[1:]):
        print(f"{bundle}: {median / max(medians[0], 0.001):.2f}x the first bundle")


if __name__ == "__main__":
    main()
