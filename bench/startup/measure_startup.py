#!/usr/bin/env python3
"""Start-up cost of the program against a fair floor window and a bare Qt Quick window.

Runs the Release program (its first screen, Home, on a fresh profile), bench_floor_window (what
that first screen needs and nothing of the program: a tray icon, a tab bar over a page stack, a few
labels and a button) and bench_bare_window one after the other, several times, on an X server of
its own (Xvfb) and each in a network namespace of its own with nothing but an unconfigured
loopback, so the program reaches nothing. A probe preloaded into each (startup_probe.so) reports
the CPU time used when the first frame is swapped (the program's shows its background while the
shell reads its settings) and when the first frame showing the first screen is, and the resident
memory 10 s after the start, each with the processes it started (the program's network helper and
the engine's version read it runs; the CPU of those that have ended too).
The goals are the CPU to the frame showing Home and the memory against the floor window's (its
frame showing its first page); the same figures against the bare window are shown beside them.
The program and the floor window run back to back in each round, which of them first alternating
from round to round, and each ratio is the median of the rounds' own ratios: the floor's figures
move by more than half from run to run on a shared machine, and a ratio of medians taken from
separately ordered runs would pair a quiet run of one with a busy run of the other.
All choose their renderer alike (the software renderer where no graphics card can be drawn with),
and the probe says which one drew each: the ratios hold only for the same renderer. The bare
window is also run showing a line of text in a Qt Quick Controls page stack, for reference only.
All run with a session bus of their own that starts nothing on demand, as in a desktop session
(--no-session-bus: without one). The probe is preloaded into the measured program only.

    python3 bench/startup/measure_startup.py [--build build] [--runs 7] [--warm]

Each run starts with empty caches, as the very first start after installing does; on the GL
driver of a machine without a graphics card (Mesa's llvmpipe) most of the program's first frame
then goes into compiling its shaders, which the driver keeps in its cache for every later start.
--warm measures such a later start.

Build first: cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRVO_BUILD_TESTS=OFF
-DMIRVO_BUILD_BENCH=ON && cmake --build build --target mirvo_vpn bench_bare_window bench_floor_window
startup_probe
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "real_window"))
from session_bus import start_session_bus  # noqa: E402
from xvfb_display import start_xvfb  # noqa: E402

GOAL_CPU_RATIO = 1.5
GOAL_RSS_RATIO = 1.5


def run_once(command, probe, display, rss_at, item=None, platform="xcb", trim=False, cache=None, bus=None):
    home = tempfile.mkdtemp(prefix="mirvo-startup-")
    out = os.path.join(home, "probe.txt")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display,
        "QT_QPA_PLATFORM": platform,
        "MIRVO_PROBE_OUT": out,
        "MIRVO_PROBE_RSS_AT": str(rss_at),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": cache or os.path.join(home, "cache"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "MIRVO_RUNTIME_DIR": os.path.join(home, "run", "MirvoVPN"),
    }
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
    if item:
        env["MIRVO_PROBE_ITEM"] = item
    if trim:
        env["MIRVO_PROBE_TRIM"] = "1"
    # A namespace of its own: root gets one directly, anyone else through a user namespace. The
    # probe is put only on the measured program, by the last command before it (`env` runs it in
    # its own place): preloaded into unshare, it would load Qt there, and that CPU would cross the
    # exec into the program's figure.
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    try:
        subprocess.run(unshare + ["env", "LD_PRELOAD=" + probe] + command, env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=rss_at + 30)
        figures = {}
        with open(out) as lines:
            for line in lines:
                key, value = line.split()
                figures[key] = value if key == "renderer" else float(value)
        if any(key not in figures for key in ("any_frame_cpu_s", "first_frame_cpu_s", "rss_kb")):
            raise RuntimeError(f"{command[0]}: incomplete report {figures}")
        return figures
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run_measured(*args, **kwargs):
    # Now and then a run on a loaded machine does not end by itself (either program, seen only
    # past the first screen): it is ended and run again rather than taken.
    for _ in range(3):
        try:
            return run_once(*args, **kwargs)
        except subprocess.TimeoutExpired:
            print(f"  {args[0][0]} did not end; run again", flush=True)
    sys.exit("three runs in a row did not end")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the Release build folder")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rss-at", type=float, default=10.0, help="seconds after the start")
    parser.add_argument("--platform", default="xcb", help="xcb (on Xvfb) or offscreen")
    parser.add_argument("--trim", action="store_true",
                        help="also show the memory once the allocator gave back what it holds free")
    parser.add_argument("--no-session-bus", action="store_true",
                        help="run without a session bus: the program's tray and secret store then each start "
                             "dbus-launch (forking the whole process) to look for one, as outside a desktop session")
    parser.add_argument("--warm", action="store_true",
                        help="keep each program's cache folder across its runs (after one run not counted), as on "
                             "every start but the first: the GL driver's compiled shaders are then read, not made")
    args = parser.parse_args()

    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    probe = os.path.join(bin_dir, "startup_probe.so")
    programs = {
        "bare": ([os.path.join(bin_dir, "bench_bare_window")], None),
        "floor": ([os.path.join(bin_dir, "bench_floor_window")], "floorHome"),
        "app": ([os.path.join(bin_dir, "mirvo_vpn")], "home41Page"),
        # Not in the goals: what the toolkit alone costs a window showing text and controls.
        "text": ([os.path.join(bin_dir, "bench_bare_window"), "--text-and-controls"], None),
    }
    for path in [probe] + [command[0] for command, _ in programs.values()]:
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the Release tree with MIRVO_BUILD_BENCH=ON first")

    server, display = start_xvfb()
    # A desktop session has a session bus, where the program looks for the tray host and the
    # secret store; both programs get one of their own, with nothing else on it.
    bus_folder = tempfile.mkdtemp(prefix="mirvo-startup-bus-")
    bus = None if args.no_session_bus else start_session_bus(bus_folder)
    results = {name: [] for name in programs}
    caches = {name: tempfile.mkdtemp(prefix=f"mirvo-startup-cache-{name}-") if args.warm else None for name in programs}
    try:
        for name, (command, item) in programs.items():
            if args.warm:
                run_measured(command, probe, display, 3.0, item, args.platform, cache=caches[name],
                             bus=bus and bus.address)
        for run in range(args.runs):
            # The program and the floor window side by side, each first in every other round, so
            # a change in the machine's load touches both alike; the references after them.
            pair = ["floor", "app"] if run % 2 == 0 else ["app", "floor"]
            for name in pair + [name for name in programs if name not in pair]:
                command, item = programs[name]
                figures = run_measured(command, probe, display, args.rss_at, item, args.platform, args.trim,
                                       cache=caches[name], bus=bus and bus.address)
                results[name].append(figures)
                print(f"run {run + 1} {name:5}: first frame {figures['any_frame_cpu_s'] * 1000:5.0f} ms CPU, first screen "
                      f"{figures['first_frame_cpu_s'] * 1000:5.0f} ms CPU ({figures['first_frame_wall_s'] * 1000:5.0f} ms wall, "
                      f"frame {int(figures['first_frame_index'])}, {int(figures['minor_faults'])} faults), "
                      f"RSS {figures['rss_kb'] / 1024:6.1f} MB (its children {figures.get('children_rss_kb', 0) / 1024:.1f}), "
                      f"{figures.get('renderer', '?')}", flush=True)
    finally:
        server.terminate()
        server.wait()
        if bus:
            bus.stop()
        shutil.rmtree(bus_folder, ignore_errors=True)
        for cache in caches.values():
            if cache:
                shutil.rmtree(cache, ignore_errors=True)

    def median(name, key):
        return statistics.median(figures[key] for figures in results[name])

    cpu = {name: median(name, "any_frame_cpu_s") for name in programs}
    screen = {name: median(name, "first_frame_cpu_s") for name in programs}
    rss = {name: median(name, "rss_kb") / 1024 for name in programs}
    faults = {name: median(name, "minor_faults") for name in programs}
    def paired(key, other="floor"):
        # The median of the rounds' own ratios: each round's program against the run beside it.
        return statistics.median(mine[key] / theirs[key] for mine, theirs in zip(results["app"], results[other]))

    screen_ratio = paired("first_frame_cpu_s")
    rss_ratio = paired("rss_kb")
    # The ratios mean something only when all drew through the same renderer.
    renderers = {name: sorted({figures.get("renderer", "?") for figures in results[name]}) for name in programs}
    same_renderer = len({tuple(found) for found in renderers.values()}) == 1 and len(renderers["app"]) == 1
    print()
    print(f"medians of {args.runs} runs{' (warm caches)' if args.warm else ' (cold caches)'}, "
          f"{'no session bus' if args.no_session_bus else 'a session bus'}, load {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} cores")
    drawn_by = "; ".join(f"{name} {', '.join(found)}" for name, found in renderers.items())
    print(f"renderer: {drawn_by}"
          f"{'' if same_renderer else '  DIFFERENT: the ratios compare unlike things'}")
    print("against the floor window (a tray icon, a tab bar, a page stack, labels and a button);")
    print("the figures are medians, the ratios the medians of each round's own ratio:")
    print("                          floor     program    ratio   goal")
    print(f"first screen CPU (ms) {screen['floor'] * 1000:9.0f} {screen['app'] * 1000:11.0f} {screen_ratio:8.2f}  ≤ {GOAL_CPU_RATIO}"
          f"  {'met' if screen_ratio <= GOAL_CPU_RATIO else 'NOT MET'}")
    print(f"RSS at {args.rss_at:g} s (MB)      {rss['floor']:9.1f} {rss['app']:11.1f} {rss_ratio:8.2f}  ≤ {GOAL_RSS_RATIO}"
          f"  {'met' if rss_ratio <= GOAL_RSS_RATIO else 'NOT MET'}")
    print(f"first frame CPU (ms)  {cpu['floor'] * 1000:9.0f} {cpu['app'] * 1000:11.0f} {paired('any_frame_cpu_s'):8.2f}")
    print(f"page faults to screen {faults['floor']:9.0f} {faults['app']:11.0f} {paired('minor_faults'):8.2f}")
    if args.trim:
        trimmed = {name: median(name, "trimmed_rss_kb") / 1024 for name in programs}
        print(f"RSS once trimmed (MB) {trimmed['floor']:9.1f} {trimmed['app']:11.1f} {trimmed['app'] / trimmed['floor']:8.2f}")
    print("against the bare window (a Qt Quick window and nothing else), for reference:")
    print("                           bare     program    ratio")
    print(f"first screen CPU (ms) {screen['bare'] * 1000:9.0f} {screen['app'] * 1000:11.0f} {screen['app'] / screen['bare']:8.2f}")
    print(f"first frame CPU (ms)  {cpu['bare'] * 1000:9.0f} {cpu['app'] * 1000:11.0f} {cpu['app'] / cpu['bare']:8.2f}")
    print(f"RSS at {args.rss_at:g} s (MB)      {rss['bare']:9.1f} {rss['app']:11.1f} {rss['app'] / rss['bare']:8.2f}")
    print(f"the floor window itself: first screen {screen['floor'] / screen['bare']:.2f}x the bare window's CPU, "
          f"RSS {rss['floor'] / rss['bare']:.2f}x; a line of text in a Qt Quick Controls page stack "
          f"(--text-and-controls): first frame {cpu['text'] / cpu['bare']:.2f}x, RSS {rss['text'] / rss['bare']:.2f}x")
    return 0 if same_renderer and screen_ratio <= GOAL_CPU_RATIO and rss_ratio <= GOAL_RSS_RATIO else 1


if __name__ == "__main__":
    sys.exit(main())
