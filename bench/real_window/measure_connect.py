#!/usr/bin/env python3
"""Power to first byte, and the cost of staying connected on Home, in the real program.

Brings up the demo's network namespaces (scripts/demo.sh with MIRVO_DEMO_READY: a v2ray server
and the demo's web service in one, nothing but a veth in the client's, behind a router of its
own that the server has no route back to), and runs the Release program (the demo's root-owned
copy of its folder) in the client namespace with a session bus of its own that starts nothing on
demand, on an X server of its own (Xvfb, drawn as the program chooses: without a GPU node, the software
renderer), with a fresh profile each run whose VPN notice is already accepted and that imports
the demo's subscription. Each run then measures:

  (a) first connect: from the click on Home's power button (xdotool) to the first HTTP answer
      that came through the tunnel: a prober in the client namespace asks the demo's web service
      every 20 ms who it is talking to, and the answer names the server side once the tunnel
      carries it;
  (b) reconnect: the same, clicked 7 s after the click that disconnected;
  (c) connected and idle on Home: the CPU time of every process in the client namespace (the
      window, the network helper, the core and whatever they start, counting children that
      ended) over --idle seconds, as a share of one core, and the frames the window drew a
      second meanwhile (a probe preloaded into the window, page_probe.so, notes each frame and
      the CPU time it spent itself, which is taken off the window's);
  (d) the same on the servers page ("All servers" clicked, the pointer left resting on the page)
      and then on the Settings tab (its tab clicked), where nothing changes: the goal is no frames
      at all. The probe says when each page showed: a click that missed its page ends the run.

Medians over the runs are printed beside the goals, with the machine's load. Needs root (the
namespaces and the capture) and Xvfb, xdotool, v2ray, curl, ip.

    sudo python3 bench/real_window/measure_connect.py [--build build-bench] [--runs 5] [--idle 60]
        [--prefix mvcon] [--shots FOLDER]

--prefix names the namespaces (with the demo's process id after it): give one of your own where
others measure on the same machine. --shots saves a picture of the window on each page measured
(and where a click missed its page), to check the click points, and the probe's report of each run
(the time of every frame, and when each page showed).

Build first: cmake --build <build> --target mirvo_vpn mirvo_core_helper mirvo_core_client xray_core page_probe
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from session_bus import start_session_bus
from xvfb_display import save_screen, start_xvfb

GOAL_FIRST_CONNECT_S = 1.5
GOAL_RECONNECT_S = 1.5
GOAL_IDLE_CPU_PERCENT = 2.0
GOAL_IDLE_PAGE_FRAMES = 0.0
RECONNECT_AFTER_S = 7.0

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The demo's web service, reached through the tunnel once it stands; and the addresses it sees
# while the traffic goes direct: the router's outside address, which the client's traffic leaves
# the home network with (the client's own, should the router ever pass it on unchanged).
PROBE_HOST, PROBE_PORT = "192.0.2.80", 8080
DIRECT_PEERS = {"10.200.2.2", "10.200.1.2"}
# In the program's window at its first start (its default geometry, 384 × 620): the power button,
# and the Add button of the import's question.
POWER_AT = (280, 217)
ADD_AT = (318, 363)
# The pages measured after Home, each opened by a click and named as the probe reports it showing:
# Home's "All servers" action (connected, the right one under the tiles), and the Settings tab; the
# pointer then rests on the page (over a row).
SERVERS_AT = (279, 500)
SETTINGS_AT = (345, 595)
COVERS = (("servers page", "page_", SERVERS_AT, "servers41Page"), ("Settings", "settings_", SETTINGS_AT, "settings41Page"))
RESTING_AT = (192, 300)
PROFILE_KEYS = ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ProgramData", "LOCALAPPDATA", "TMPDIR",
                "MIRVO_RUNTIME_DIR")
CLK_TCK = os.sysconf("SC_CLK_TCK")


def probe_main(limit):
    """Run inside the client namespace: print "ready", then the monotonic time of the first answer
    that came through the tunnel (or "none")."""
    done = threading.Event()
    first = []
    request = f"GET /peer HTTP/1.0\r\nHost: {PROBE_HOST}:{PROBE_PORT}\r\n\r\n".encode()

    def attempt():
        try:
            with socket.create_connection((PROBE_HOST, PROBE_PORT), timeout=3) as s:
                s.sendall(request)
                data = b""
                while chunk := s.recv(4096):
                    data += chunk
            answered = time.monotonic()
            peer = data.partition(b"\r\n\r\n")[2].decode(errors="replace").strip()
            if data.startswith(b"HTTP/1.0 200") and peer and peer not in DIRECT_PEERS and not done.is_set():
                first.append(answered)
                done.set()
        except OSError:
            pass

    print("ready", flush=True)
    end = time.monotonic() + limit
    # A new attempt every 20 ms, each on its own: one caught half-way by the capture taking over
    # does not hold up the next.
    while not done.is_set() and time.monotonic() < end:
        threading.Thread(target=attempt, daemon=True).start()
        done.wait(0.02)
    print(f"{first[0]:.6f}" if first else "none", flush=True)


def start_namespaces(binary, prefix):
    ready = os.path.join(tempfile.mkdtemp(prefix="mirvo-connect-"), "ready")
    env = dict(os.environ, MIRVO_DEMO_READY=ready, MIRVO_DEMO_PREFIX=prefix, MIRVO_DEMO_BIN=binary)
    demo = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "demo.sh")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(ready):
        if demo.poll() is not None or time.monotonic() > deadline:
            demo.kill()
            sys.exit("the demo's namespaces did not come up: " + demo.stderr.read().decode(errors="replace"))
        time.sleep(0.1)
    site = {"env": []}
    with open(ready) as lines:
        for line in lines:
            key, _, value = line.rstrip("\n").partition("=")
            if key == "env":
                site["env"].append(value)
            else:
                site[key] = value
    shutil.rmtree(os.path.dirname(ready), ignore_errors=True)
    return demo, site


def stop_namespaces(demo):
    demo.send_signal(signal.SIGTERM)
    try:
        demo.wait(timeout=30)
    except subprocess.TimeoutExpired:
        demo.kill()


def netns(site, *command):
    return ["ip", "netns", "exec", site["client"], *command]


def namespace_pids(site):
    listed = subprocess.run(["ip", "netns", "pids", site["client"]], capture_output=True, text=True).stdout
    return [int(pid) for pid in listed.split()]


def cpu_ticks(pid):
    """utime + stime of the process and of its children that ended and were waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None, None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, sum(int(fields[i]) for i in (11, 12, 13, 14))


def tree_cpu(site):
    return {pid: figures for pid in namespace_pids(site) if (figures := cpu_ticks(pid))[0] is not None}


def xdotool(display, *args, check=True):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          check=check).stdout


def main_window(display, deadline):
    while time.monotonic() < deadline:
        best = None
        for window in xdotool(display, "search", "--name", "^MirvoVPN$", check=False).split():
            geometry = xdotool(display, "getwindowgeometry", window, check=False)
            size = geometry.split("Geometry:")[-1].strip().split("x") if "Geometry:" in geometry else ["0", "0"]
            area = int(size[0]) * int(size[1])
            if area > 100 and (best is None or area > best[1]):
                best = (window, area)
        if best:
            return best[0]
        time.sleep(0.2)
    raise RuntimeError("the program's window did not appear")


class Program:
    """One start of the program in the client namespace with a fresh profile of its own."""

    def __init__(self, site, display, bus, run, probe, shots):
        self.site = site
        self.run = run
        self.shots = shots
        self.display = display
        self.profile = os.path.join(site["state"], f"profile-{run}")
        self.frames_file = os.path.join(self.profile, "frames.txt")
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", DBUS_SESSION_BUS_ADDRESS=bus)
        env.pop("WAYLAND_DISPLAY", None)
        for item in site["env"]:
            key, _, value = item.partition("=")
            if key in PROFILE_KEYS:
                value = os.path.join(self.profile, os.path.basename(value))
            env[key] = value
        os.makedirs(os.path.join(env["XDG_DATA_HOME"], "MirvoVPN"))
        # The demo's connectivity check address, and the VPN notice already accepted.
        settings = {"http_ping_probe_url_v1": "http://198.51.100.1:8080/generate_204",
                    "vpn_prominent_disclosure_accepted_v2": True}
        with open(os.path.join(env["XDG_DATA_HOME"], "MirvoVPN", "settings.json"), "w") as f:
            json.dump(settings, f)
        self.log = os.path.join(env["ProgramData"], "MirvoVPN", "logs", "mirvo_proxy_ping_probe.log")
        self.subscriptions = os.path.join(env["XDG_DATA_HOME"], "MirvoVPN", "multi_subs_v1.json")
        # The demo's root-owned copy of the program: its helper loads the core library only from there.
        # The probe goes on the window only (it takes LD_PRELOAD away before the helper starts).
        env["MIRVO_PROBE_OUT"] = self.frames_file
        env["MIRVO_PROBE_FRAMES"] = "1"
        env["MIRVO_PROBE_SHOWN"] = ",".join(cover[3] for cover in COVERS)
        self.process = subprocess.Popen(netns(site, "env", "LD_PRELOAD=" + probe, site["program"], site["import"]),
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = None

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_log(self, words, since, timeout):
        """Waits until a log line after the first `since` characters holds every word."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.log_text()
            if any(all(word in line for word in words) for line in text[since:].splitlines()):
                return True
            if self.process.poll() is not None:
                raise RuntimeError("the program ended")
            time.sleep(0.05)
        return False

    def wait_until_home(self, timeout=60):
        deadline = time.monotonic() + timeout
        self.window = main_window(self.display, deadline)
        # The import asks first ("Add subscription?").
        while not os.path.exists(self.subscriptions):
            if time.monotonic() > deadline:
                raise RuntimeError("the subscription was not imported")
            time.sleep(1)
            self.click(ADD_AT)
        # Let the first screen settle (the subscription's pings and cards) as a user would see it.
        time.sleep(3)

    def picture(self, name):
        """With --shots, a picture of the window as it is now."""
        if not self.shots:
            return
        geometry = xdotool(self.display, "getwindowgeometry", self.window)
        x, y = geometry.split("Position:")[1].split()[0].split(",")
        width, height = geometry.split("Geometry:")[1].split()[0].split("x")
        path = os.path.join(self.shots, f"run{self.run + 1}-{name}.png")
        save_screen(self.display, path, (int(x), int(y), int(width), int(height)))
        print(f"  picture {path}", flush=True)

    def click(self, where):
        xdotool(self.display, "mousemove", "--window", self.window, str(where[0]), str(where[1]), "click", "1")

    def click_power(self):
        mark = len(self.log_text())
        self.click(POWER_AT)
        return mark

    def connect_timed(self):
        prober = subprocess.Popen(netns(self.site, sys.executable, os.path.abspath(__file__), "--probe", "30"),
                                  stdout=subprocess.PIPE, text=True)
        if prober.stdout.readline().strip() != "ready":
            raise RuntimeError("the prober did not start")
        clicked = time.monotonic()
        mark = self.click_power()
        answer = prober.stdout.readline().strip()
        prober.wait()
        if not self.wait_for_log(["[ui-tap] vpn_toggle on"], mark, 5):
            raise RuntimeError("the click did not reach the power button (no tap in the program's log)")
        if answer == "none":
            raise RuntimeError("no answer came through the tunnel within 30 s")
        if not self.wait_for_log(["startTunnel_end", "connected=true"], mark, 30):
            raise RuntimeError("the program did not report the tunnel up")
        return float(answer) - clicked

    def disconnect(self):
        clicked = time.monotonic()
        mark = self.click_power()
        if not self.wait_for_log(["stopTunnel_end"], mark, 30):
            raise RuntimeError("the program did not report the tunnel down")
        return clicked

    def probe_lines(self):
        try:
            with open(self.frames_file) as lines:
                return lines.read().splitlines()
        except OSError:
            return []

    def frames(self):
        """(wall ms, the probe's own CPU ms so far) of each frame the window drew."""
        return [(float(fields[1]), float(fields[2])) for fields in (line.split() for line in self.probe_lines())
                if fields[0] == "frame"]

    def open_page(self, where, name, timeout=10):
        """Clicks `where` and waits until the probe says the page `name` showed."""
        seen = sum(1 for line in self.probe_lines() if line.startswith(f"shown {name} "))
        self.click(where)
        deadline = time.monotonic() + timeout
        while sum(1 for line in self.probe_lines() if line.startswith(f"shown {name} ")) == seen:
            if time.monotonic() > deadline:
                self.picture(f"missed-{name}")
                raise RuntimeError(f"the click at {where} did not open {name}")
            time.sleep(0.05)

    def idle(self, seconds):
        """The CPU shares of the namespace's processes and the window's frames a second."""
        before, started = tree_cpu(self.site), time.monotonic()
        time.sleep(seconds)
        after, ended = tree_cpu(self.site), time.monotonic()
        # The probe's clock is the same monotonic clock, in milliseconds.
        frames = self.frames()
        drawn = sum(1 for at, _ in frames if started * 1000 <= at <= ended * 1000)

        def probe_cpu_by(moment):
            return max((own for at, own in frames if at <= moment * 1000), default=0.0)

        used = {}
        for pid, (name, ticks) in after.items():
            # A process that started meanwhile counts whole; one that ended is in its parent's children.
            spent = ticks - before[pid][1] if pid in before and before[pid][0] == name else ticks
            used[name] = used.get(name, 0) + spent
        # What the probe itself spent in the window is not the program's.
        used["mirvo_vpn"] -= (probe_cpu_by(ended) - probe_cpu_by(started)) / 1000 * CLK_TCK
        wall = ended - started
        return {name: ticks / CLK_TCK / wall * 100 for name, ticks in used.items()}, drawn / wall

    def stop(self):
        if self.shots and os.path.exists(self.frames_file):
            shutil.copy(self.frames_file, os.path.join(self.shots, f"run{self.run + 1}-probe.txt"))
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # The helper ends with the window's socket, the core with the helper.
        deadline = time.monotonic() + 10
        while namespace_pids(self.site) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in namespace_pids(self.site):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def load_text():
    return "load %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--probe":
        probe_main(float(sys.argv[2]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="the Release build folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60.0,
                        help="seconds connected and idle on Home, and then on the servers page (0: skip)")
    parser.add_argument("--prefix", default="mvcon", help="the namespaces' name prefix")
    parser.add_argument("--shots", help="a folder for pictures of the window on each page measured")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the namespaces and the program's capture need it")
    binary = os.path.abspath(os.path.join(ROOT, args.build, "bin", "mirvo_vpn"))
    probe = os.path.join(os.path.dirname(binary), "page_probe.so")
    for path in (binary, os.path.join(os.path.dirname(binary), "mirvo_core_helper"), probe):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the Release tree first")
    for tool in ("Xvfb", "xdotool", "ip", "v2ray"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/setup.sh installs it)")

    print(f"{binary}; {load_text()}", flush=True)
    server, display = start_xvfb()
    # A session bus of its own that starts nothing on demand: a keyring's prompt never covers the
    # window, and the program finds the tray host and the secret store missing at once.
    bus_folder = tempfile.mkdtemp(prefix="mirvo-connect-bus-")
    bus = start_session_bus(bus_folder)
    demo, site = start_namespaces(binary, args.prefix)
    results = {"first": [], "again": [], "idle": [], "frames": []}
    for cover in COVERS:
        results[cover[1] + "idle"], results[cover[1] + "frames"] = [], []
    try:
        for run in range(args.runs):
            program = Program(site, display, bus.address, run, probe, args.shots)
            try:
                program.wait_until_home()
                first = program.connect_timed()
                time.sleep(2)
                disconnected = program.disconnect()
                time.sleep(max(0.0, disconnected + RECONNECT_AFTER_S - time.monotonic()))
                again = program.connect_timed()
                line = f"run {run + 1}: first connect {first:6.2f} s, reconnect {again:6.2f} s"
                results["first"].append(first)
                results["again"].append(again)
                if args.idle > 0:
                    time.sleep(5)  # past the start's own checks and the first statistics
                    for page, key, where, name in (("Home", "", None, None), *COVERS):
                        if key:
                            program.open_page(where, name)
                            xdotool(program.display, "mousemove", "--window", program.window, *map(str, RESTING_AT))
                            time.sleep(5)  # the page opened and centred its row
                        program.picture(name or "home")
                        shares, frames = program.idle(args.idle)
                        total = sum(shares.values())
                        results[key + "idle"].append(total)
                        results[key + "frames"].append(frames)
                        parts = ", ".join(f"{name} {share:.2f}" for name, share in sorted(shares.items(), key=lambda s: -s[1]))
                        line += f", idle on {page} {total:5.2f} % of a core ({parts}), {frames:.2f} frames/s"
                print(f"{line}; {load_text()}", flush=True)
            finally:
                program.stop()
    finally:
        stop_namespaces(demo)
        server.terminate()
        server.wait()
        bus.stop()
        shutil.rmtree(bus_folder, ignore_errors=True)

    def verdict(figure, goal):
        return "meets the goal" if figure <= goal else "misses the goal"

    print(f"median of {args.runs} runs; {load_text()}")
    first, again = statistics.median(results["first"]), statistics.median(results["again"])
    print(f"  (a) power to first byte      {first:6.2f} s   goal <= {GOAL_FIRST_CONNECT_S} s  ({verdict(first, GOAL_FIRST_CONNECT_S)})")
    print(f"  (b) reconnect, 7 s after off {again:6.2f} s   goal <= {GOAL_RECONNECT_S} s  ({verdict(again, GOAL_RECONNECT_S)})")
    if results["idle"]:
        idle = statistics.median(results["idle"])
        print(f"  (c) connected, idle on Home  {idle:6.2f} %   goal <= {GOAL_IDLE_CPU_PERCENT} % of a core  "
              f"({verdict(idle, GOAL_IDLE_CPU_PERCENT)}); {statistics.median(results['frames']):.2f} frames/s")
        for page, key, _, _ in COVERS:
            page_idle, page_frames = statistics.median(results[key + "idle"]), statistics.median(results[key + "frames"])
            print(f"  (d) idle on {page:<16} {page_idle:6.2f} %; {page_frames:.2f} frames/s   goal "
                  f"{GOAL_IDLE_PAGE_FRAMES:g} frames/s  ({verdict(page_frames, GOAL_IDLE_PAGE_FRAMES)})")


if __name__ == "__main__":
    main()
