#!/usr/bin/python3
"""How far this machine lets work scale when nothing is shared: N copies of a one-thread
benchmark of vantrics_parallel_bench at once, each pinned to its own processor, against the
same benchmark alone.

  /usr/bin/python3 bench/concurrent_copies.py [--build build/default] [--copies 1,8,15]
                                              [--benchmarks forwardLinear,backLinear]
                                              [--rounds 2] [--min-time 2]

For each benchmark (its one-thread case, one 1024 x 1024 slice at 720 angles) and each N, the N
copies start together on processors 0 .. N-1 (taskset) and each reports its mean time per call
over --min-time seconds. The copies share no data and take no locks, so what slows them down is
the machine: caches, memory and the processors' own speeds when all of them work. Printed per N:
the copies' fastest, mean and slowest time, and two bounds for a split of one call over N
threads that costs nothing to split,

  throughput bound = N * alone / mean     (perfect balancing: work goes to whoever is free)
  slowest bound    = N * alone / slowest  (one equal piece per processor)

where `alone` is the benchmark's time with no other copy running, measured in the same round.
Rounds repeat the whole sequence, so that a change of the host between them shows.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run_copies(binary, benchmark, count, min_time):
    """Times of `count` simultaneous copies of `benchmark`/1, in ms, one per processor."""
    with tempfile.TemporaryDirectory() as scratch:
        processes = []
        for cpu in range(count):
            out = os.path.join(scratch, f"{cpu}.json")
            command = ["taskset", "-c", str(cpu), binary, f"--benchmark_filter=^{benchmark}/1/",
                       f"--benchmark_min_time={min_time}", "--benchmark_format=json",
                       f"--benchmark_out={out}", "--benchmark_out_format=json"]
            processes.append((subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), out))
        times = []
        for process, out in processes:
            _, error = process.communicate()
            if process.returncode != 0:
                sys.exit(f"{benchmark}: a copy failed ({process.returncode}): {error.decode().strip()}")
            with open(out) as f:
                results = [r for r in json.load(f)["benchmarks"] if r.get("run_type") == "iteration"]
            if not results:
                sys.exit(f"{benchmark}: no benchmark matched ^{benchmark}/1/")
            times.append(results[0]["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[results[0]["time_unit"]])
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--copies", default=f"1,8,{os.cpu_count() or 1}")
    parser.add_argument("--benchmarks", default="forwardLinear,forwardNearest,backLinear,backNearest")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--min-time", type=float, default=2.0)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "vantrics_parallel_bench")
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary} not found: cmake --build --preset default --target vantrics_parallel_bench")
    counts = sorted({int(c) for c in args.copies.split(",")} - {1})
    if not counts or counts[-1] > (os.cpu_count() or 1):
        sys.exit(f"--copies needs counts above 1 and at most {os.cpu_count()} processors")
    print(f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    for round_ in range(1, args.rounds + 1):
        for benchmark in args.benchmarks.split(","):
            alone = run_copies(binary, benchmark, 1, args.min_time)[0]
            print(f"round {round_} {benchmark}: alone {alone:.1f} ms")
            for count in counts:
                times = run_copies(binary, benchmark, count, args.min_time)
                mean = statistics.fmean(times)
                print(f"  {count:2d} copies: fastest {min(times):.1f} ms, mean {mean:.1f}, slowest {max(times):.1f};"
                      f" throughput bound {count * alone / mean:.2f}, slowest bound {count * alone / max(times):.2f}")
    print(f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
