#!/usr/bin/env python3
"""A subscription of 100,000 links as a user meets it, each figure from a fresh process, beside its goal.

bench_subscription_cache first writes the bodies and the subscription caches (--write-fixtures);
this script serves the bodies from a small HTTP server of its own on 127.0.0.1. Then, taking
turns, every run starts one process for each of:

- BM_FirstParse: downloads the body from that server with the program's HTTP client (one fresh
  allocation, grown as a download grows it), parses it, keeps the entry as the program does
  (servers and compressed body), parses the same body again: the first parse's CPU time against
  the second's, goal at most 1.5x;
- BM_Restore: restores the cache in a process that parsed nothing first, as a start-up does: its
  CPU time against the first parse's (a fresh process's too), goal at most 1x;

- BM_Refresh: adds the subscription from that server and refreshes it through the window's shell
  controller (download, parse, the lists swapped, the cache saved): the resident memory held once
  the old list is gone, goal 150 MB, as after the first parse;
- BM_FreshParse/10000: parses 10,000 links 30 times over in one process, each list let go before
  the next: the CPU time of a link;

and the resident memory held after each (the list kept, the download let go), goal 150 MB.
Generated links (linkBody) and links as real subscriptions write them (realisticLinkBody).

With --baseline, the bench_subscription_cache of another build folder (the same bench sources
built on an earlier tree) runs in the same rotation, each of its processes right after ours, and
every figure is printed beside its own with the ratio (pair by pair, ours over the baseline's, so
a change in the machine's load hits both alike); parsing has the goal "no slower than the
baseline" (ratio at most 1). It writes its own fixtures (the cache's format may differ).

    python3 bench/large_subscription.py [--build build] [--runs 5] [--baseline OTHER_BUILD]

CPU time is every thread's, user and system (the system's share is mostly page faults); the
machine's one-minute load is printed with each run and beside the medians, as other work on the
machine changes the figures. The virtual CPUs of the team's machine count no instructions.
"""

import argparse
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

GOAL_FIRST_OVER_SECOND = 1.5
GOAL_RESTORE_OVER_PARSE = 1.0
GOAL_HELD_MB = 150

KINDS = {0: "generated", 1: "realistic"}


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """A loopback HTTP server for the files in `folder`, on a port the system picks."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(binary, name, env):
    out = subprocess.run([binary, "--benchmark_filter=^" + name + "$", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True, env=env).stdout
    result = json.loads(out)["benchmarks"][0]
    if result.get("error_occurred"):
        sys.exit(binary + " " + name + ": " + result.get("error_message", "failed"))
    result["load"] = os.getloadavg()[0]
    return result


def verdict(met):
    return "met" if met else "NOT MET"


def binary_in(build):
    binary = os.path.join(build, "bin", "bench_subscription_cache")
    if not os.access(binary, os.X_OK):
        sys.exit(binary + " is missing: build the target bench_subscription_cache (-DMIRVO_BUILD_BENCH=ON, Release)")
    return binary


def benchmark_names():
    names = {}
    for kind in KINDS:
        names[("parse", kind)] = "BM_FirstParse/100000/%d/iterations:1" % kind
        names[("restore", kind)] = "BM_Restore/100000/%d/iterations:1" % kind
        names[("refresh", kind)] = "BM_Refresh/100000/%d/iterations:1" % kind
        names[("repeat", kind)] = "BM_FreshParse/10000/%d/iterations:30/real_time" % kind
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="a build folder of an earlier tree, run in the same rotation")
    args = parser.parse_args()
    binaries = {"ours": binary_in(args.build)}
    if args.baseline:
        binaries["baseline"] = binary_in(args.baseline)

    fixtures = tempfile.mkdtemp(prefix="mirvo-large-subscription-")
    server = None
    names = benchmark_names()
    samples = {(who, key): [] for who in binaries for key in names}
    loads = []
    try:
        envs = {}
        for who, binary in binaries.items():
            os.mkdir(os.path.join(fixtures, who))
            subprocess.run([binary, "--write-fixtures", os.path.join(fixtures, who)], check=True)
        server = serve(fixtures)
        for who in binaries:
            envs[who] = dict(os.environ, MIRVO_BENCH_FIXTURES=os.path.join(fixtures, who),
                             MIRVO_BENCH_BODY_URL="http://127.0.0.1:%d/%s" % (server.server_address[1], who))
        for number in range(args.runs):
            for key, name in names.items():
                for who, binary in binaries.items():
                    result = run(binary, name, envs[who])
                    samples[(who, key)].append(result)
                    loads.append(result["load"])
            line = []
            for kind, label in KINDS.items():
                def last(key, who="ours"):
                    return samples[(who, (key, kind))][-1]
                line.append("%s first %.0f second %.0f restore %.0f ms, refresh held %.0f MB, 10k %.2f us a link"
                            % (label, last("parse")["first_cpu_ms"], last("parse")["second_cpu_ms"],
                               last("restore")["restore_cpu_ms"], last("refresh")["held_MB"],
                               last("repeat")["cpu_us_per_link"]))
                if "baseline" in binaries:
                    line[-1] += " (baseline first %.0f, refresh held %.0f MB, 10k %.2f us)" % (
                        last("parse", "baseline")["first_cpu_ms"], last("refresh", "baseline")["held_MB"],
                        last("repeat", "baseline")["cpu_us_per_link"])
            print("run %d (load %.1f): %s" % (number + 1, loads[-1], "; ".join(line)), flush=True)
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(fixtures, ignore_errors=True)

    def median(key, counter, who="ours"):
        return statistics.median(sample[counter] for sample in samples[(who, key)])

    def ratio(key, counter):
        """Ours over the baseline's, pair by pair (the two ran one after the other)."""
        return statistics.median(a[counter] / b[counter]
                                 for a, b in zip(samples[("ours", key)], samples[("baseline", key)]))

    def beside(key, counter, unit):
        if "baseline" not in binaries:
            return ""
        return " [baseline %.*f%s, ours / baseline %.2fx]" % (
            2 if unit == " us" else 0, median(key, counter, "baseline"), unit, ratio(key, counter))

    print()
    print("medians of %d runs, each a fresh process; one-minute load %.1f-%.1f (median %.1f) on %d cores"
          % (args.runs, min(loads), max(loads), statistics.median(loads), os.cpu_count()))
    met = True
    for kind, label in KINDS.items():
        parse, restore, refresh, repeat = ("parse", kind), ("restore", kind), ("refresh", kind), ("repeat", kind)
        first, second = median(parse, "first_cpu_ms"), median(parse, "second_cpu_ms")
        first_ratio = median(parse, "first_over_second")
        restored = median(restore, "restore_cpu_ms")
        restore_ratio = statistics.median(r["restore_cpu_ms"] / p["first_cpu_ms"]
                                          for r, p in zip(samples[("ours", restore)], samples[("ours", parse)]))
        held_parse, held_restore = median(parse, "held_MB"), median(restore, "held_MB")
        held_refresh = median(refresh, "held_MB")
        per_link = median(repeat, "cpu_us_per_link")
        print("%s links:" % label)
        print("  first parse %5.0f ms CPU (%4.0f system, %6.0f faults), second %5.0f ms (%4.0f system, %6.0f faults):"
              " %.2fx (goal <= %.1fx) -> %s%s"
              % (first, median(parse, "first_system_ms"), median(parse, "first_minor_faults"), second,
                 median(parse, "second_system_ms"), median(parse, "second_minor_faults"), first_ratio,
                 GOAL_FIRST_OVER_SECOND, verdict(first_ratio <= GOAL_FIRST_OVER_SECOND),
                 beside(parse, "first_cpu_ms", " ms")))
        print("  restore %5.0f ms CPU (%4.0f system, %6.0f faults) against the first parse: %.2fx (goal <= %.1fx) -> %s"
              % (restored, median(restore, "restore_system_ms"), median(restore, "restore_minor_faults"),
                 restore_ratio, GOAL_RESTORE_OVER_PARSE, verdict(restore_ratio <= GOAL_RESTORE_OVER_PARSE)))
        print("  held after the parse %.0f MB, after the restore %.0f MB (goal <= %d MB) -> %s"
              % (held_parse, held_restore, GOAL_HELD_MB, verdict(max(held_parse, held_restore) <= GOAL_HELD_MB)))
        print("  held after a refresh through the shell %.0f MB (after its add %.0f MB, the shell before it %.0f MB;"
              " the refresh %.0f ms CPU) (goal <= %d MB) -> %s%s"
              % (held_refresh, median(refresh, "added_MB"), median(refresh, "start_MB"),
                 median(refresh, "refresh_cpu_ms"), GOAL_HELD_MB,
                 verdict(held_refresh <= GOAL_HELD_MB), beside(refresh, "held_MB", " MB")))
        print("  10,000 links parsed again and again: %.2f us CPU a link%s"
              % (per_link, beside(repeat, "cpu_us_per_link", " us")))
        met = met and first_ratio <= GOAL_FIRST_OVER_SECOND and restore_ratio <= GOAL_RESTORE_OVER_PARSE \
            and max(held_parse, held_restore, held_refresh) <= GOAL_HELD_MB
        if "baseline" in binaries:
            slower = {"first parse": ratio(parse, "first_cpu_ms"), "10k parse": ratio(repeat, "cpu_us_per_link")}
            print("  parsing against the baseline: first parse %.2fx, 10k parse %.2fx (goal <= 1.00x) -> %s"
                  % (slower["first parse"], slower["10k parse"], verdict(max(slower.values()) <= 1.0)))
            met = met and max(slower.values()) <= 1.0
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
