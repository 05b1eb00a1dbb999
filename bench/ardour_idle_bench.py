#!/usr/bin/env python3
"""What an idle instance without a window costs inside Ardour, against the same session without it.

Ardour runs headless (its Lua session tool, the dummy audio engine) in a fresh HOME: one stereo
track, once with the plug-in on it and once without, alternately. CPU (% of one core) and wake-ups
per second of the Ardour process over SECONDS, per thread with its owner as in
browser_window_bench.py; the difference is the plug-in's part.

usage: python3 bench/ardour_idle_bench.py BUNDLE [--seconds 60] [--rounds 2]
Needs Ardour 7 (Debian package "ardour": ardour7-lua, /usr/lib/ardour7/ardour-vst3-scanner).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_window_bench import measure, print_rows  # noqa: E402

SESSION_SCRIPT = """
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("BENCH_SESSION"), "idle", 48000), "no session")
local tracks = Session:new_audio_track(2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
if os.getenv("BENCH_WITH_PLUGIN") == "1" then
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, os.getenv("BENCH_PLUGIN"), ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "the plug-in was not found")
  assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not inserted")
end
print("READY")
io.stdout:flush()
ARDOUR.LuaAPI.usleep(tonumber(os.getenv("BENCH_IDLE")) * 1000000)
close_session()
"""

# Ardour lists its dummy engine only when its configuration asks for it.
CONFIGURATION = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
"""


class Session:
    """A running Ardour session, seen by the figures' helpers as the host process."""

    def __init__(self, folder, env, with_plugin, seconds, module):
        self.module = module
        env = dict(env, BENCH_SESSION=os.path.join(folder, f"session-{time.monotonic_ns()}"),
                   BENCH_WITH_PLUGIN="1" if with_plugin else "0", BENCH_IDLE=str(seconds + 30))
        self.process = subprocess.Popen(["ardour7-lua", os.path.join(folder, "idle.lua")], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=env)
        for line in self.process.stdout:
            if "READY" in line:
                return
        raise RuntimeError("the session did not start")

    def stop(self):
        self.process.kill()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bundle")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kelvory-ardour-bench-")
    bundles = os.path.join(folder, "vst3")
    os.makedirs(bundles)
    bundle = os.path.join(bundles, os.path.basename(os.path.abspath(args.bundle)))
    shutil.copytree(args.bundle, bundle, symlinks=True)
    name = os.path.splitext(os.path.basename(bundle))[0]
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".config", "ardour7"))
    with open(os.path.join(home, ".config", "ardour7", "config"), "w") as f:
        f.write(CONFIGURATION)
    with open(os.path.join(folder, "idle.lua"), "w") as f:
        f.write(SESSION_SCRIPT)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), VST3_PATH=bundles, BENCH_PLUGIN=name,
               AVAHI_COMPAT_NOWARN="1")
    env.pop("DISPLAY", None)

    # Ardour finds VST3 plug-ins through the cache its scanner writes.
    subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", "-q", bundle], check=True,
                   env=dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"), stdout=subprocess.DEVNULL)

    totals = {True: [], False: []}
    for _ in range(args.rounds):
        for with_plugin in (False, True):
            session = Session(folder, env, with_plugin, args.seconds, name + ".so")
            try:
                time.sleep(8)
                cpu, wakeups, rows = measure(session.process.pid, args.seconds)
                totals[with_plugin].append((cpu, wakeups))
                print(f"== Ardour, plug-in {'on a track' if with_plugin else 'absent'}, load average "
                      f"{os.getloadavg()[0]:.1f}: {cpu:.2f} % of a core, {wakeups:.0f} wake-ups/s")
                print_rows(session, rows)
            finally:
                session.stop()
    shutil.rmtree(folder, True)

    def mean(values, index):
        return sum(v[index] for v in values) / len(values)
    print(f"\n   the plug-in's part (with minus without, mean of {args.rounds}): "
          f"{mean(totals[True], 0) - mean(totals[False], 0):.2f} % of a core, "
          f"{mean(totals[True], 1) - mean(totals[False], 1):.0f} wake-ups/s")


if __name__ == "__main__":
    main()
