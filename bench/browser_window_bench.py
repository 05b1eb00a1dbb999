#!/usr/bin/env python3
"""What an idle plug-in window costs, and how long an opened window stays blank, for two builds of
the bundle side by side in one run (same machine, same load), through the project's VST3 host.

  window open, idle:    CPU (% of one core) and wake-ups per second of every process of the
                        instance (the host and everything below it), over SECONDS
  no window, idle:      the same with the instance loaded and no window
  opening with N pictures held: seconds from the host opening the window until the page's frame
                        shows (its header over its body), and until its first picture, median of 3

Per-thread figures name where the cost sits: each thread of the host process is told to the
plug-in when its stack runs through the plug-in's module (gdb attaches once, a few seconds, after the
measurement), otherwise to the host; the browser program's processes are the plug-in's too.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/browser_window_bench.py \\
           HOST BUNDLE [BUNDLE...] [--seconds 60] [--pictures 47]
The host must offer "editor-steps" (this tree's kelvory-host loads any bundle).
"""
import argparse
import base64
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from test_browser_window import ScreenPixel, descendants, lan_port  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def thread_figures(pid):
    """{(pid, tid, name): (cpu ticks, context switches)} of every thread of pid and its descendants."""
    figures = {}
    for process in [pid] + descendants(pid):
        try:
            tasks = os.listdir(f"/proc/{process}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{process}/task/{task}/stat") as f:
                    stat = f.read()
                with open(f"/proc/{process}/task/{task}/status") as f:
                    status = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
            except (FileNotFoundError, ProcessLookupError):
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
            with open(f"/proc/{process}/comm") as f:
                program = f.read().strip()
            figures[(program, int(task), name)] = (ticks, switches)
    return figures


OWNER_SCRIPT = """
import gdb
for thread in gdb.selected_inferior().threads():
    thread.switch()
    modules, where, frame = [], [], gdb.newest_frame()
    while frame is not None and len(modules) < 80:
        module = (gdb.solib_name(frame.pc()) or "").rsplit("/", 1)[-1]
        modules.append(module)
        name = frame.name() or ""
        if name and len(where) < 2 and not module.startswith(("libc.", "libstdc++")) and not name.startswith(("std::", "_", "operator")):
            where.append(name.split("(")[0].replace(" ", ""))
        try:
            frame = frame.older()
        except gdb.error:
            break
    print("OWNER", thread.ptid[1], "<".join(where) or "-", " ".join(m for m in dict.fromkeys(modules) if m))
"""


def thread_owners(pid, module):
    """{tid: ("plug-in" | "host", the innermost named function it waits in)} of the host process: a
    thread is the plug-in's when its stack runs through the plug-in's module (the VST3 wrapper's
    message thread, its framework's timer thread, its servers and pools). Empty when gdb is missing
    or cannot attach."""
    if shutil.which("gdb") is None:
        return {}
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        script.write(OWNER_SCRIPT)
        script.flush()
        try:
            listing = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", f"source {script.name}"],
                                     capture_output=True, text=True, timeout=120).stdout
        except subprocess.TimeoutExpired:
            return {}
    owners = {}
    for line in listing.splitlines():
        if line.startswith("OWNER "):
            fields = line.split()
            owners[int(fields[1])] = ("plug-in" if module in fields[3:] else "host", fields[2])
    return owners


def measure(pid, seconds):
    before = thread_figures(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = thread_figures(pid)
    elapsed = time.monotonic() - start
    rows = []
    for key, (ticks, switches) in after.items():
        ticks0, switches0 = before.get(key, (0, 0))
        rows.append((key, (ticks - ticks0) / TICKS / elapsed * 100, (switches - switches0) / elapsed))
    rows.sort(key=lambda r: (-r[1], -r[2]))
    return sum(r[1] for r in rows), sum(r[2] for r in rows), rows


class Host:
    def __init__(self, host, bundle, display):
        self.home = tempfile.mkdtemp(prefix="kelvory-bench-home-")
        env = dict(os.environ, HOME=self.home, AVAHI_COMPAT_NOWARN="1", DISPLAY=display)
        self.module = os.path.splitext(os.path.basename(bundle.rstrip("/")))[0] + ".so"
        self.process = subprocess.Popen([host, "--plugin", bundle, "editor-steps"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)

    def step(self, command, expect, timeout=120):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if select.select([self.process.stdout], [], [], 0.5)[0]:
                line = self.process.stdout.readline()
                if line.startswith("{") and expect in line:
                    return json.loads(line)
        raise RuntimeError(f"no answer to {command}")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        shutil.rmtree(self.home, True)


def wait_for_bridge(port, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open("/proc/net/tcp") as rows:
            if any(r.split()[3] == "01" and int(r.split()[2].split(":")[1], 16) == port for r in rows.readlines()[1:]):
                return
        time.sleep(0.05)
    raise RuntimeError("the page did not connect")


def frame_shown(read):
    """The page's frame is on screen: its dark header above its light body (the light theme), beside
    the track title rather than where a picture shows. Before
    that the window shows black (not mapped yet), the editor's grey or one flat background."""
    return max(read(400, 15)) < 40 and min(read(520, 54)) > 200


def picture_shown(read):
    """A held picture is drawn in the page's picture area (plasma colours, not the flat body)."""
    colours = {read(x, y) for x in range(150, 700, 50) for y in range(120, 500, 50)}
    return len(colours) >= 5


def seconds_until_shown(host, read):
    """Seconds from asking for the window until its page's frame, and until its first picture."""
    start = time.monotonic()
    host.step("open", "pagePort")
    frame = None
    while time.monotonic() - start < 120:
        if frame is None and frame_shown(read):
            frame = time.monotonic() - start
        if frame is not None and picture_shown(read):
            return frame, time.monotonic() - start
        time.sleep(0.01)
    return frame if frame is not None else float("nan"), float("nan")


def photo_data_url(folder):
    path = os.path.join(folder, "photo.jpg")
    # A phone photo's detail: about 1 MB once the instance has scaled it for the page.
    subprocess.run(["/usr/bin/convert", "-size", "3000x2250", "plasma:fractal", "-quality", "90", path], check=True)
    with open(path, "rb") as f:
        return "data:image/jpeg;base64," + base64.b64encode(f.read()).decode()


def post(port, picture_id, data_url):
    body = json.dumps({"id": picture_id, "picture": {"dataUrl": data_url}, "description": ""}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/picture", data=body, method="POST")
    with urllib.request.urlopen(request, timeout=120) as reply:
        reply.read()


def print_rows(host, rows, limit=12):
    """The busiest threads with their owner, and the sums per owner."""
    owners = thread_owners(host.process.pid, host.module)
    sums = {}
    for index, ((program, tid, name), cpu, wakeups) in enumerate(rows):
        in_host_process = os.path.exists(f"/proc/{host.process.pid}/task/{tid}")
        owner, where = owners.get(tid, ("host", "")) if in_host_process else ("plug-in", "")
        total = sums.setdefault(owner, [0.0, 0.0])
        total[0] += cpu
        total[1] += wakeups
        if index < limit:
            print(f"      {owner:>8} {program:>16} {name:>16} tid {tid:<7} {cpu:7.2f} % {wakeups:9.1f} /s  {where[:70]}")
    for owner, (cpu, wakeups) in sorted(sums.items()):
        print(f"      {owner:>8} in all: {cpu:.2f} % of a core, {wakeups:.0f} wake-ups/s")


def measure_idle(host, seconds, figures):
    time.sleep(5)
    cpu, wakeups, rows = measure(host.process.pid, seconds)
    figures["no window"] = (cpu, wakeups)
    print(f"   no window, idle {seconds:.0f} s: {cpu:.2f} % of a core, {wakeups:.0f} wake-ups/s")
    print_rows(host, rows)

    wait_for_bridge(host.step("open", "pagePort")["pagePort"])
    time.sleep(5)
    cpu, wakeups, rows = measure(host.process.pid, seconds)
    figures["window open"] = (cpu, wakeups)
    print(f"   window open, idle {seconds:.0f} s: {cpu:.2f} % of a core, {wakeups:.0f} wake-ups/s")
    print_rows(host, rows)
    host.step("close", "editorClosed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("bundles", nargs="+")
    parser.add_argument("--seconds", type=float, default=60, help="idle time measured; 0 times the opening only")
    parser.add_argument("--pictures", type=int, default=47)
    args = parser.parse_args()
    display = os.environ.get("DISPLAY", "")
    folder = tempfile.mkdtemp(prefix="kelvory-bench-photo-")
    data_url = photo_data_url(folder)
    results = {}

    for bundle in args.bundles:
        print(f"== {bundle}")
        print(f"   load average {os.getloadavg()[0]:.1f}")
        figures = {}

        host = Host(args.host, bundle, display)
        if args.seconds > 0:
            measure_idle(host, args.seconds, figures)

        port = lan_port(host.process.pid)
        for i in range(args.pictures):
            post(port, f"bench-{i}", data_url)
        times = []
        read = ScreenPixel()
        try:
            for _ in range(3):
                times.append(seconds_until_shown(host, read))
                time.sleep(3)
                host.step("close", "editorClosed")
        except RuntimeError as problem:
            print(f"   the host stopped answering: {problem}")
        read.close()
        figures["opening"] = statistics.median(t[0] for t in times) if times else float("nan")
        pictures = statistics.median(t[1] for t in times) if times else float("nan")
        print(f"   opening with {args.pictures} pictures: page frame after {figures['opening']:.2f} s, "
              f"first picture after {pictures:.2f} s "
              f"(runs {', '.join(f'{f:.2f}/{p:.2f}' for f, p in times)})")
        if host.process.poll() is None and times and len(times) == 3:
            host.stop()
        else:
            host.process.kill()
            host.process.wait()
            shutil.rmtree(host.home, True)
        results[bundle] = figures

    shutil.rmtree(folder, True)
    if len(args.bundles) == 2 and args.seconds > 0:
        now, before = (results[b] for b in args.bundles)
        print("\n   ratios (first bundle / second bundle):")
        for key in ("window open", "no window"):
            print(f"   {key}: CPU {now[key][0] / max(before[key][0], 1e-9):.3f}, "
                  f"wake-ups {now[key][1] / max(before[key][1], 1e-9):.3f}")
        print(f"   opening: {now['opening'] / before['opening']:.3f}")


if __name__ == "__main__":
    main()
