#!/usr/bin/env python3
"""The servers page with one subscription of 10,000 servers, opened in the real program.

Each run starts the Release program on a fresh profile holding one subscription of realistic
links after the panel's two balancer profiles, which the v4.1 screens ask of a subscription
(written by bench_seed_servers_profile, as the program keeps a subscription it added), on an
X server of its own (Xvfb) and in a network namespace of its own with nothing but an unconfigured
loopback. With --subscription imported the profile starts empty instead, the namespace's loopback
serves a subscription of the two balancer profiles and 10,000 vmess node profiles
(loopback_subscription.py), and the program is started with its `mirvo://import` link: its
question is answered with Add, as a user adds a subscription, and the page is measured once the
program has stored what it imported. Once Home shows with its "All servers" button and the program has gone quiet (the
subscription restored), the button is clicked (xdotool), as a user opens the page. A probe
preloaded into the program (page_probe.so) reports the CPU time of the whole process, every thread,
from the click to the swap of the first frame showing the page (the probe is preloaded into the
program only, and the program has a session bus of its own that starts nothing on demand). Back is clicked, and once Home is
quiet again the page is opened a second time.

    python3 bench/real_window/measure_servers_page.py [--build build] [--runs 5] [--mode manual]
        [--subscription seeded|imported] [--shape realistic|generated] [--servers 10000]

--mode manual (the default) stores the hand-picked server mode, where the page lists every server;
--mode auto is a fresh profile's AUTO, where it lists the current subscription's nodes.

Build first: cmake --build build --target mirvo_vpn mirvo_core_helper bench_seed_servers_profile page_probe
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from loopback_subscription import import_link, serving_command, write_vmess_subscription
from session_bus import start_session_bus
from xvfb_display import start_xvfb

GOAL_FIRST_OPEN_MS = 100
HOME = "home41Page"
PAGE = "servers41Page"
OPENER = "homeAction_servers"
BACK = "navBar41Back"
DIALOG = "shellDialogCard"  # the card of the shell's dialog (the dialog itself is a popup, not an item)
CONFIRM = "shellDialogAction:1"  # the dialog's last action: Add
CACHE = "multi_subs_v1.json"


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def process_cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime, every thread's, in clock ticks.
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


class Run:
    """One program on a fresh profile, read through its probe's report."""

    def __init__(self, bin_dir, display, bus, servers, mode, imported, shape):
        self.imported = imported
        self.home = tempfile.mkdtemp(prefix="mirvo-servers-page-")
        self.out = os.path.join(self.home, "probe.txt")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "MIRVO_RUNTIME_DIR": os.path.join(self.home, "run", "MirvoVPN"),
            "TMPDIR": os.path.join(self.home, "tmp"),
            "DBUS_SESSION_BUS_ADDRESS": bus,
        }
        for folder in ("XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(self.env[folder], mode=0o700)
        # An imported subscription starts from a profile without one (the mode's settings only).
        subprocess.run([os.path.join(bin_dir, "bench_seed_servers_profile"), "0" if imported else str(servers), mode,
                        shape], env=self.env, check=True)
        probe_env = dict(self.env, MIRVO_PROBE_OUT=self.out, MIRVO_PROBE_SHOWN=f"{HOME},{PAGE},{DIALOG}",
                         MIRVO_PROBE_LOCATE=f"{HOME}:{OPENER},{PAGE}:{BACK},{DIALOG}:{CONFIRM}")
        # A namespace of its own: root gets one directly, anyone else through a user namespace.
        unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
        # The probe goes only into the program, put there by the last command before it.
        program = ["env", "LD_PRELOAD=" + os.path.join(bin_dir, "page_probe.so"), os.path.join(bin_dir, "mirvo_vpn")]
        if imported:
            body = os.path.join(self.home, "subscription.json")
            write_vmess_subscription(body, servers)
            program = serving_command(body, self.home) + program + [import_link()]
        # unshare (and the serving shell) run the program in their own place: the process is the program.
        self.program = subprocess.Popen(unshare + program, env=probe_env, cwd=self.home,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.read = 0

    def lines(self):
        if not os.path.exists(self.out):
            return []
        with open(self.out) as report:
            return report.read().splitlines()

    def wait_for(self, prefix, timeout=120):
        """The next reported line from where the last wait stopped that starts with `prefix`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.program.poll() is not None:
                raise RuntimeError(f"the program ended ({self.program.returncode}) waiting for '{prefix}'")
            lines = self.lines()
            for index in range(self.read, len(lines)):
                if lines[index].startswith(prefix):
                    self.read = index + 1
                    return lines[index].split()
            time.sleep(0.05)
        raise RuntimeError(f"no '{prefix}' within {timeout} s")

    def wait_quiet(self, budget_ms=5, window_s=0.5, timeout=120):
        """Until the program used at most `budget_ms` of CPU in `window_s`: restored and drawn."""
        deadline = time.monotonic() + timeout
        last = process_cpu_ms(self.program.pid)
        while time.monotonic() < deadline:
            time.sleep(window_s)
            now = process_cpu_ms(self.program.pid)
            if now - last <= budget_ms:
                return
            last = now
        raise RuntimeError("the program did not go quiet")

    def click_when_settled(self, shown, target):
        """Clicks `target` once `shown`, reported shown already, has settled and the program is quiet."""
        self.wait_quiet()
        # Located once quiet: Home lays out its buttons as the restored subscription arrives.
        at = self.wait_for(f"at {target} ")
        self.wait_for(f"settled {shown}")
        self.wait_quiet()
        before = resident_mb(self.program.pid)
        subprocess.run(["xdotool", "mousemove", at[2], at[3], "click", "1"], env=self.env, check=True)
        return before

    def import_subscription(self, timeout=120):
        """Answers the import's question with Add and waits until the program stored the subscription."""
        self.wait_for(f"shown {DIALOG} ")
        self.click_when_settled(DIALOG, CONFIRM)
        deadline = time.monotonic() + timeout
        while not any(CACHE in names for _, _, names in os.walk(self.home)):
            if time.monotonic() > deadline or self.program.poll() is not None:
                raise RuntimeError("the imported subscription was not stored")
            time.sleep(0.1)

    def open_page(self, first=False):
        """CPU and wall milliseconds from the click on the opener to the page's first frame, and the
        resident memory the page holds once the program is quiet again over Home's before the click."""
        if first and self.imported:
            # Home showed before the question; it is settled on again once the dialog is gone.
            self.import_subscription()
        else:
            self.wait_for(f"shown {HOME} ")
        home = self.click_when_settled(HOME, OPENER)
        shown = self.wait_for(f"shown {PAGE} ")
        self.wait_quiet()
        return float(shown[2]), float(shown[3]), resident_mb(self.program.pid) - home

    def back(self):
        self.click_when_settled(PAGE, BACK)

    def close(self):
        if self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def measure(bin_dir, display, bus, servers, mode, imported, shape):
    for attempt in range(3):
        run = Run(bin_dir, display, bus, servers, mode, imported, shape)
        try:
            first = run.open_page(first=True)
            run.back()
            second = run.open_page()
            return first, second
        except RuntimeError as error:
            print(f"  run failed ({error}); run again", flush=True)
        finally:
            run.close()
    sys.exit("three runs in a row failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the Release build folder")
    parser.add_argument("--against", help="another build folder, measured in turn with the first (before and after)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--servers", type=int, default=10000)
    parser.add_argument("--mode", choices=("manual", "auto"), default="manual")
    parser.add_argument("--subscription", choices=("seeded", "imported"), default="seeded",
                        help="the profile's subscription: written beforehand, or imported by the program")
    parser.add_argument("--shape", choices=("realistic", "generated"), default="realistic",
                        help="a seeded subscription's links: as panels write them, or the parser benchmark's "
                             "shorter ones, a quarter of them after a '#' comment line")
    args = parser.parse_args()

    builds = [args.build] + ([args.against] if args.against else [])
    bin_dirs = [os.path.abspath(os.path.join(build, "bin")) for build in builds]
    for bin_dir in bin_dirs:
        for name in ("mirvo_vpn", "page_probe.so", "bench_seed_servers_profile"):
            if not os.path.exists(os.path.join(bin_dir, name)):
                sys.exit(f"missing {name} in {bin_dir}: build the Release tree with MIRVO_BUILD_BENCH=ON first")

    server, display = start_xvfb()
    # A session bus of its own that starts nothing on demand: a keyring's prompt never covers the
    # window, and the program finds the tray host and the secret store missing at once.
    bus_folder = tempfile.mkdtemp(prefix="mirvo-servers-page-bus-")
    bus = start_session_bus(bus_folder)
    results = {build: ([], []) for build in builds}
    try:
        for run in range(args.runs):
            # In turn, so that a change in the machine's load touches each build alike.
            for build, bin_dir in zip(builds, bin_dirs):
                (first_cpu, first_wall, held), (second_cpu, second_wall, _) = measure(
                    bin_dir, display, bus.address, args.servers, args.mode, args.subscription == "imported", args.shape)
                results[build][0].append(first_cpu)
                results[build][1].append(second_cpu)
                print(f"run {run + 1} {build}: first open {first_cpu:5.0f} ms CPU ({first_wall:5.0f} ms wall), "
                      f"again {second_cpu:5.0f} ms CPU ({second_wall:5.0f} ms wall), the page holds {held:+.1f} MB, "
                      f"load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        server.terminate()
        server.wait()
        bus.stop()
        shutil.rmtree(bus_folder, ignore_errors=True)

    print()
    shape = f" {args.shape}" if args.subscription == "seeded" else ""
    print(f"servers page, {args.servers} servers {args.subscription}{shape}, {args.mode} mode: medians of {args.runs} runs, "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    met = True
    for build in builds:
        first, second = (statistics.median(figures) for figures in results[build])
        met = met and first <= GOAL_FIRST_OPEN_MS
        print(f"  {build}: first open {first:.0f} ms of CPU (goal <= {GOAL_FIRST_OPEN_MS} ms) -> "
              f"{'met' if first <= GOAL_FIRST_OPEN_MS else 'NOT MET'}; again {second:.0f} ms")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
