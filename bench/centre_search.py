#!/usr/bin/python3
"""The centre search of vantrics-reconstruct on a stack, at 1 thread and at all of them.

  /usr/bin/python3 bench/centre_search.py [--build build/default] [--before OTHER/bin]
                                          [--slices 60] [--size 512] [--angles 360]
                                          [--threads 1,15] [--repeats 3]

Writes a stack of sinograms (slice x angle x bin, .npy) of a few discs whose rotation axis
lies a little off the middle, different in each slice, and runs
`vantrics-reconstruct --centre auto` on it (--centre-per slice, then stack) at each thread
count: the median wall time of the runs, and the speed-up over 1 thread. With --before, the
same runs of another build's tool (its bin folder) come first, side by side. The scratch
folder is deleted at the end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np


def make_stack(path, slices, size, angles):
    theta = np.arange(angles) * np.pi / angles
    bins = np.arange(size, dtype=np.float64) - size // 2
    discs = [(0.0, 0.0, 0.4, 1.0), (0.15, 0.1, 0.12, 0.5), (-0.2, -0.15, 0.08, 0.8)]
    stack = np.zeros((slices, angles, size), dtype=np.float32)
    for s in range(slices):
        axis = 1.0 + 2.0 * s / max(1, slices - 1)
        for x, y, r, density in discs:
            centre = (x * np.cos(theta) + y * np.sin(theta))[:, None] * size / 2 + axis
            radius = r * size / 2
            d = bins[None, :] - centre
            stack[s] += (density * 2.0 * np.sqrt(np.maximum(radius * radius - d * d, 0.0))).astype(np.float32)
    np.save(path, stack)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--before", help="the bin folder of another build, run first")
    parser.add_argument("--slices", type=int, default=60)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--angles", type=int, default=360)
    parser.add_argument("--threads", default="1,%d" % len(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    work = tempfile.mkdtemp(prefix="vantrics-centre-")
    try:
        stack = os.path.join(work, "stack.npy")
        make_stack(stack, args.slices, args.size, args.angles)
        tools = []
        if args.before:
            tools.append(("before", os.path.join(args.before, "vantrics-reconstruct"), ["slice"]))
        tools.append(("this build", os.path.join(args.build, "bin", "vantrics-reconstruct"), ["slice", "stack"]))
        print("%d slices of %d bins x %d angles, --centre auto; load: %s"
              % (args.slices, args.size, args.angles, os.getloadavg()))
        for name, tool, modes in tools:
            for mode in modes:
                base = None
                for t in threads:
                    command = [tool, "--input", stack, "--output", os.path.join(work, "out.npy"),
                               "--centre", "auto", "--threads", str(t)]
                    if name != "before":
                        command += ["--centre-per", mode]
                    runs = [timed(command) for _ in range(args.repeats)]
                    median = statistics.median(runs)
                    base = base or median
                    print("%-10s per %-5s %3d threads: %7.3f s (median of %d), %5.2fx"
                          % (name, mode, t, median, args.repeats, base / median))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
