#!/usr/bin/python3
"""End-to-end runs of vantrics-project and vantrics-reconstruct on stacks, with the figures the docs quote.

  /usr/bin/python3 bench/stream_bench.py [--build build/default] [--work DIR]
                                         [--skip-scaling] [--skip-large] [--skip-formats]
                                         [--formats npy,tiff,h5] [--tools project,reconstruct]
                                         [--angles 360] [--compare OTHER_BUILD] [--repeats 3]
                                         [--cpus 0,1] [--threads 1,15]

formats: the same stack in every format (NPY, TIFF, HDF5) and through both tools, file to
    file in the same format: vantrics-project projects 240 slices of 512 x 512 at 360 angles
    (--angles), vantrics-reconstruct filters and back-projects their 240 sinograms of 360 x 512
    into slices again. At 1 and all threads (--threads), in rounds of every case in a random
    order; the median wall time of each, the speed-up over the first thread count, the
    threads kept busy and the median peak resident size. At --angles 1 almost nothing is
    computed and the figures are those of the stream itself. --compare runs another build's
    tools beside these, in the same rounds.

scaling: 240 slices of 512 x 512 (Data Exchange layout, /exchange/data) projected at 360
    angles into an HDF5 file, at 1, 2, 4, 8 and all threads; the median wall time of each,
    the speed-up over 1 thread, and the share of the run's threads kept busy (user and
    system time over wall time x threads). Each run writes a new file: the previous output is
    removed first, so that no run pays for the file system's freeing of the one before. With
    --cpus the runs are confined to those processors (taskset), as on a machine of that many
    cores, and use up to that many threads.
large: a stack of 2048 slices of 1024 x 1024 float32 (8 GiB), projected at 180 angles into
    an HDF5 file; the wall time and the tool's peak resident size.

The input files are made here with h5py, in a scratch folder that is deleted at the end.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np


def make_stack(path, count, size, seed):
    """Slices of a disc, a ramp and noise, written slice by slice, one chunk per slice."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32)
    disc = ((x - size * 0.45) ** 2 + (y - size * 0.55) ** 2 < (size * 0.3) ** 2).astype(np.float32)
    with h5py.File(path, "w") as f:
        data = f.create_dataset("/exchange/data", (count, size, size), dtype="<f4",
                                chunks=(1, size, size))
        for s in range(count):
            data[s] = disc + x / size * (s % 7) + rng.random((size, size), dtype=np.float32) * 0.1


CPUS = None


def write_formats(work, name, stack):
    """`stack` (count x rows x columns float32) as name.npy, name.tif (a page per item) and
    name.h5 (/exchange/data, one chunk per item); the paths by format."""
    import tifffile
    paths = {fmt: os.path.join(work, f"{name}.{fmt}") for fmt in ("npy", "tiff", "h5")}
    np.save(paths["npy"], stack)
    tifffile.imwrite(paths["tiff"], stack, photometric="minisblack")
    with h5py.File(paths["h5"], "w") as f:
        f.create_dataset("/exchange/data", data=stack, chunks=(1,) + stack.shape[1:])
    return paths


def formats(builds, work, repeats, wanted, fmts, tools, angles):
    """`builds`: {label: build folder}; every case of every build runs in the same rounds."""
    count, size = 240, 512
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32)
    disc = ((x - size * 0.45) ** 2 + (y - size * 0.55) ** 2 < (size * 0.3) ** 2).astype(np.float32)
    slices = np.stack([disc + x / size * (s % 7) + rng.random((size, size), dtype=np.float32) * 0.1
                       for s in range(count)])
    first = next(iter(builds.values()))
    inputs = {"project": write_formats(work, "slices", slices)}
    if "reconstruct" in tools:
        # The sinograms of those slices, made by the tool itself.
        sinograms = os.path.join(work, "sinograms-source.npy")
        run(os.path.join(first, "bin", "vantrics-project"),
            ["--input", inputs["project"]["npy"], "--output", sinograms, "--angles", str(angles)])
        inputs["reconstruct"] = write_formats(work, "sinograms", np.load(sinograms))
        os.remove(sinograms)
    del slices
    cores = len(CPUS.split(",")) if CPUS else os.cpu_count()
    counts = wanted or [1, cores]
    cases = [(label, tool, fmt, threads) for label in builds for tool in tools for fmt in fmts
             for threads in counts]
    print(f"{count} slices of {size} x {size}, {angles} angles, file to file in each format;"
          f" median of {repeats} runs, cases in random order in each round"
          + (f", on processors {CPUS}" if CPUS else ""))
    print(f"load before: {os.getloadavg()}")
    runs = {case: [] for case in cases}
    order = random.Random(11)
    for _ in range(repeats):
        for case in order.sample(cases, len(cases)):
            label, tool, fmt, threads = case
            target = os.path.join(work, f"out.{fmt}")
            if os.path.exists(target):
                os.remove(target)
            args = ["--input", inputs[tool][fmt], "--output", target, "--threads", str(threads)]
            if tool == "project":
                args += ["--angles", str(angles)]
            elif fmt == "h5":
                args += ["--input-axes", "sinograms"]  # as in the other formats
            runs[case].append(run(os.path.join(builds[label], "bin", "vantrics-" + tool), args))
    print(f"load after: {os.getloadavg()}")
    for label in builds:
        for tool in tools:
            for fmt in fmts:
                base = statistics.median(r[0] for r in runs[(label, tool, fmt, counts[0])])
                for threads in counts:
                    r = runs[(label, tool, fmt, threads)]
                    wall = statistics.median(x[0] for x in r)
                    cpu = statistics.median(x[2] for x in r)
                    peak = statistics.median(x[1] for x in r)
                    print(f"  {label + ' ' if len(builds) > 1 else ''}{tool:11s} {fmt:4s} {threads:2d} threads:"
                          f" {wall:7.3f} s (min {min(x[0] for x in r):6.3f}, max {max(x[0] for x in r):6.3f})"
                          f"  speed-up {base / wall:5.2f}  threads busy {cpu / wall / threads:4.0%}"
                          f"  peak {peak / 1024:6.1f} MiB")
    for paths in inputs.values():
        for path in paths.values():
            os.remove(path)


def run(tool, args):
    """Wall time, peak resident size (KiB) and CPU time (user + system) of one run of the tool.
    The peak is the tool's own, from /usr/bin/time: a child's rusage counts the resident size
    of the benchmark's own process, which it was forked from, as well."""
    start = time.monotonic()
    prefix = ["taskset", "-c", CPUS] if CPUS else []
    peak_file = tempfile.NamedTemporaryFile(prefix="vantrics-peak-") if os.path.exists("/usr/bin/time") else None
    if peak_file:
        prefix += ["/usr/bin/time", "-f", "%M", "-o", peak_file.name]
    process = subprocess.Popen(prefix + [tool] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode()
    process.stderr.close()
    if process.returncode != 0:
        sys.exit(f"{tool} {' '.join(args)} failed: {error}")
    peak = usage.ru_maxrss
    if peak_file:
        peak = int(open(peak_file.name).read().split()[-1])
        peak_file.close()
    return wall, peak, usage.ru_utime + usage.ru_stime


def scaling(tool, work, repeats, wanted):
    source = os.path.join(work, "slices.h5")
    make_stack(source, 240, 512, 1)
    target = os.path.join(work, "projections.h5")
    cores = len(CPUS.split(",")) if CPUS else os.cpu_count()
    counts = wanted or [t for t in (1, 2, 4, 8) if t < cores] + [cores]
    print(f"240 slices of 512 x 512 at 360 angles, HDF5 -> HDF5; median of {repeats} runs,"
          " thread counts in random order in each round"
          + (f", on processors {CPUS}" if CPUS else ""))
    print(f"load before: {os.getloadavg()}")
    # Rounds of every thread count in a random order, so that a drift of the machine's speed
    # spreads over all counts rather than falling on one.
    runs = {threads: [] for threads in counts}
    order = random.Random(7)
    for _ in range(repeats):
        for threads in order.sample(counts, len(counts)):
            if os.path.exists(target):
                os.remove(target)
            runs[threads].append(run(tool, ["--input", source, "--output", target, "--angles", "360",
                                            "--threads", str(threads)]))
    base = statistics.median(r[0] for r in runs[counts[0]])
    for threads in counts:
        wall = statistics.median(r[0] for r in runs[threads])
        cpu = statistics.median(r[2] for r in runs[threads])
        print(f"  {threads:2d} threads: {wall:7.3f} s  speed-up {base / wall:5.2f}"
              f"  ({base / wall / threads:4.2f} x threads, threads busy {cpu / wall / threads:4.0%})")
    print(f"load after: {os.getloadavg()}")
    os.remove(source)
    os.remove(target)


def large(tool, work):
    source = os.path.join(work, "large.h5")
    count, size = 2048, 1024
    print(f"{count} slices of {size} x {size} float32 "
          f"({count * size * size * 4 / 2**30:.1f} GiB) at 180 angles, HDF5 -> HDF5")
    make_stack(source, count, size, 2)
    target = os.path.join(work, "large.sino.h5")
    print(f"load before: {os.getloadavg()}")
    wall, peak, _ = run(tool, ["--input", source, "--output", target, "--angles", "180"])
    print(f"  all threads: {wall:7.1f} s, peak resident size {peak / 1024:.1f} MiB")
    print(f"load after: {os.getloadavg()}")
    os.remove(source)
    os.remove(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--work", default=None, help="scratch folder (default: a new one in /tmp)")
    parser.add_argument("--skip-scaling", action="store_true")
    parser.add_argument("--skip-large", action="store_true")
    parser.add_argument("--skip-formats", action="store_true")
    parser.add_argument("--formats", default="npy,tiff,h5", help="formats of the format runs")
    parser.add_argument("--tools", default="project,reconstruct", help="tools of the format runs")
    parser.add_argument("--angles", type=int, default=360, help="angles of the format runs")
    parser.add_argument("--compare", default=None,
                        help="another build folder whose tools run beside these in the format runs, "
                             "in the same rounds (for a side-by-side comparison)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--cpus", default=None, help="run on these processors only, e.g. 0,1")
    parser.add_argument("--threads", default=None,
                        help="thread counts of the scaling runs, e.g. 1,15 (default 1, 2, 4, 8 and all)")
    options = parser.parse_args()
    global CPUS
    CPUS = options.cpus
    tool = os.path.abspath(os.path.join(options.build, "bin", "vantrics-project"))
    work = tempfile.mkdtemp(prefix="vantrics-bench-", dir=options.work)
    try:
        wanted = [int(t) for t in options.threads.split(",")] if options.threads else None
        if not options.skip_scaling:
            scaling(tool, work, options.repeats, wanted)
        if not options.skip_formats:
            builds = {"this": os.path.abspath(options.build)}
            if options.compare:
                builds["other"] = os.path.abspath(options.compare)
            formats(builds, work, options.repeats, wanted, options.formats.split(","), options.tools.split(","),
                    options.angles)
        if not options.skip_large:
            large(tool, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
