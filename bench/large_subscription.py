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

and the resident memory held after each (the list kept, the download let go), goal 150 MB.
Generated links (linkBody) and links as real subscriptions write them (realisticLinkBody).

    python3 bench/large_subscription.py [--build build] [--runs 5]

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
        sys.exit(name + ": " + result.get("error_message", "failed"))
    return result


def verdict(met):
    return "met" if met else "NOT MET"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "bench_subscription_cache")
    if not os.access(binary, os.X_OK):
        sys.exit(binary + " is missing: build the target bench_subscription_cache (-DMIRVO_BUILD_BENCH=ON, Release)")

    fixtures = tempfile.mkdtemp(prefix="mirvo-large-subscription-")
    server = None
    try:
        subprocess.run([binary, "--write-fixtures", fixtures], check=True)
        server = serve(fixtures)
        env = dict(os.environ, MIRVO_BENCH_FIXTURES=fixtures,
                   MIRVO_BENCH_BODY_URL="http://127.0.0.1:%d" % server.server_address[1])
        names = {}
        for kind in KINDS:
            names[("parse", kind)] = "BM_FirstParse/100000/%d/iterations:1" % kind
            names[("restore", kind)] = "BM_Restore/100000/%d/iterations:1" % kind
        samples = {key: [] for key in names}
        loads = []
        for number in range(args.runs):
            for key, name in names.items():
                result = run(binary, name, env)
                result["load"] = os.getloadavg()[0]
                samples[key].append(result)
                loads.append(result["load"])
            line = []
            for kind, label in KINDS.items():
                parse, restore = samples[("parse", kind)][-1], samples[("restore", kind)][-1]
                line.append("%s first %.0f second %.0f restore %.0f ms (load %.1f, %.1f)"
                            % (label, parse["first_cpu_ms"], parse["second_cpu_ms"], restore["restore_cpu_ms"],
                               parse["load"], restore["load"]))
            print("run %d: %s" % (number + 1, "; ".join(line)), flush=True)
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(fixtures, ignore_errors=True)

    def median(key, counter):
        return statistics.median(sample[counter] for sample in samples[key])

    print()
    print("medians of %d runs, each a fresh process; one-minute load %.1f-%.1f on %d cores"
          % (args.runs, min(loads), max(loads), os.cpu_count()))
    met = True
    for kind, label in KINDS.items():
        parse, restore = ("parse", kind), ("restore", kind)
        first, second = median(parse, "first_cpu_ms"), median(parse, "second_cpu_ms")
        ratio = median(parse, "first_over_second")
        restored = median(restore, "restore_cpu_ms")
        restore_ratio = statistics.median(r["restore_cpu_ms"] / p["first_cpu_ms"]
                                          for r, p in zip(samples[restore], samples[parse]))
        held_parse, held_restore = median(parse, "held_MB"), median(restore, "held_MB")
        print("%s links:" % label)
        print("  first parse %5.0f ms CPU (%4.0f system, %6.0f faults), second %5.0f ms (%4.0f system, %6.0f faults):"
              " %.2fx (goal <= %.1fx) -> %s"
              % (first, median(parse, "first_system_ms"), median(parse, "first_minor_faults"), second,
                 median(parse, "second_system_ms"), median(parse, "second_minor_faults"), ratio,
                 GOAL_FIRST_OVER_SECOND, verdict(ratio <= GOAL_FIRST_OVER_SECOND)))
        print("  restore %5.0f ms CPU (%4.0f system, %6.0f faults) against the first parse: %.2fx (goal <= %.1fx) -> %s"
              % (restored, median(restore, "restore_system_ms"), median(restore, "restore_minor_faults"),
                 restore_ratio, GOAL_RESTORE_OVER_PARSE, verdict(restore_ratio <= GOAL_RESTORE_OVER_PARSE)))
        print("  held after the parse %.0f MB, after the restore %.0f MB (goal <= %d MB) -> %s"
              % (held_parse, held_restore, GOAL_HELD_MB, verdict(max(held_parse, held_restore) <= GOAL_HELD_MB)))
        met = met and ratio <= GOAL_FIRST_OVER_SECOND and restore_ratio <= GOAL_RESTORE_OVER_PARSE \
            and max(held_parse, held_restore) <= GOAL_HELD_MB
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
