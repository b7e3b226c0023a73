#!/usr/bin/env python3
"""A subscription of 100,000 links: its first parse in a fresh process against the second, and a
restore of its cache against a parse, each figure beside its goal.

Runs bench_subscription_cache several times, every benchmark in a process of its own (the first
parse is only first in a fresh process), taking turns between them, and prints the medians:

- BM_FirstParse: the first parse's CPU time against the second's, goal at most 1.5;
- BM_CacheLoad: a restore's CPU time and resident peak against a parse's, goal at most 1.

Generated links (linkBody) and links as real subscriptions write them (realisticLinkBody).

    python3 bench/large_subscription.py [--build build-bench] [--runs 5]

CPU time is every thread's: compare on a quiet machine or give the load with the figures.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

GOAL_FIRST_OVER_SECOND = 1.5
GOAL_RESTORE_OVER_PARSE = 1.0

KINDS = {0: "generated", 1: "realistic"}


def run(binary, name):
    out = subprocess.run([binary, "--benchmark_filter=^" + name + "$", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    result = json.loads(out)["benchmarks"][0]
    if result.get("error_occurred"):
        sys.exit(name + ": " + result.get("error_message", "failed"))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "bench_subscription_cache")
    if not os.access(binary, os.X_OK):
        sys.exit(binary + " is missing: build the target bench_subscription_cache")

    names = {}
    for kind in KINDS:
        names[("first", kind)] = "BM_FirstParse/100000/%d/iterations:1" % kind
        names[("load", kind)] = "BM_CacheLoad/100000/%d/iterations:3/real_time" % kind
    samples = {key: [] for key in names}
    for _ in range(args.runs):
        for key, name in names.items():
            samples[key].append(run(binary, name))

    def median(key, counter):
        return statistics.median(sample[counter] for sample in samples[key])

    print("load average %.1f %.1f %.1f, %d runs, medians" % (os.getloadavg() + (args.runs,)))
    for kind, label in KINDS.items():
        first, second = median(("first", kind), "first_cpu_ms"), median(("first", kind), "second_cpu_ms")
        ratio = median(("first", kind), "first_over_second")
        print("%-9s first parse %6.0f ms CPU, second %6.0f ms: %.2fx (goal <= %.1fx)"
              % (label, first, second, ratio, GOAL_FIRST_OVER_SECOND))
        key = ("load", kind)
        print("%-9s restore %6.0f ms CPU, parse %6.0f ms: %.2fx (goal <= %.1fx); peak %4.0f MB, parse %4.0f MB: %.2fx"
              " (goal <= %.1fx)"
              % (label, median(key, "process_cpu_ms"), median(key, "parse_cpu_ms"), median(key, "cpu_over_parse"),
                 GOAL_RESTORE_OVER_PARSE, median(key, "peak_rss_MB"), median(key, "parse_peak_rss_MB"),
                 median(key, "peak_over_parse"), GOAL_RESTORE_OVER_PARSE))


if __name__ == "__main__":
    main()
