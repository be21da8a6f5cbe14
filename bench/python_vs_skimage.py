#!/usr/bin/python3
"""vantrics.project, backproject and fbp beside scikit-image's radon and iradon on the same
Shepp-Logan phantom, in one run: one slice on one thread, then a stack of slices on every
processor this process may use. Medians of several calls; ratios are scikit-image's time
over vantrics'.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_vs_skimage.py [W ANGLES SLICES]

Conventions are converted as docs/geometry.rst states: skimage's sinogram is ours transposed, at
the negated angles. skimage's back projection is iradon(filter_name=None), its FBP
iradon(filter_name="ramp"), both with circle=True, in float64 as skimage computes; ours take
float32. On a stack the vantrics functions share the slices out over their threads
(threads=None); skimage's calls are spread over a pool of Python threads, one per processor.
Run under `taskset -c N` for one processor throughout.
"""
import concurrent.futures
import os
import statistics
import sys
import time

import numpy as np
from skimage.transform import iradon, radon

import vantrics


def median_time(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    width, angles, count = (int(v) for v in sys.argv[1:4]) if len(sys.argv) > 3 else (512, 360, 30)
    measure(width, angles, count)


def measure(width, angles, count):
    """Prints the comparison and returns its rows: (case, ours, theirs, our seconds, their
    seconds), case "slice" or "stack"."""
    results = []
    processors = len(os.sched_getaffinity(0))
    phantom = vantrics.shepp_logan(width)
    theta = np.linspace(0.0, 180.0, angles, endpoint=False)
    sinogram = vantrics.project(phantom, theta)
    phantom64 = phantom.astype(np.float64)
    sinogram_sk = radon(phantom64, -theta, circle=True)

    print(f"{width} x {width} phantom, {angles} angles; {processors} processors; "
          f"load average {open('/proc/loadavg').read().split()[0]}")
    rows = [
        ("project", lambda: vantrics.project(phantom, theta, threads=1),
         "radon", lambda: radon(phantom64, -theta, circle=True)),
        ("backproject", lambda: vantrics.backproject(sinogram, theta, threads=1),
         "iradon(filter_name=None)", lambda: iradon(sinogram_sk, -theta, circle=True, filter_name=None)),
        ("fbp", lambda: vantrics.fbp(sinogram, theta, circle=True, threads=1),
         "iradon(filter_name='ramp')", lambda: iradon(sinogram_sk, -theta, circle=True, filter_name="ramp")),
    ]
    print("one slice, one thread (medians):")
    for ours, our_call, theirs, their_call in rows:
        mine, other = median_time(our_call, 7), median_time(their_call, 3)
        results.append(("slice", ours, theirs, mine, other))
        print(f"  vantrics.{ours:12s} {mine * 1e3:9.1f} ms   skimage {theirs:27s} {other * 1e3:9.1f} ms"
              f"   ratio {other / mine:7.1f}")

    stack = np.repeat(phantom[None], count, axis=0)
    sinograms = vantrics.project(stack, theta)
    pool = concurrent.futures.ThreadPoolExecutor(processors)

    def over_pool(function, planes):
        return list(pool.map(function, planes))

    rows = [
        ("project(threads=None)", lambda: vantrics.project(stack, theta),
         "radon", lambda: over_pool(lambda p: radon(p.astype(np.float64), -theta, circle=True), stack)),
        ("backproject(threads=None)", lambda: vantrics.backproject(sinograms, theta),
         "iradon(filter_name=None)",
         lambda: over_pool(lambda s: iradon(s.T.astype(np.float64), -theta, circle=True, filter_name=None),
                           sinograms)),
        ("fbp(threads=None)", lambda: vantrics.fbp(sinograms, theta, circle=True),
         "iradon(filter_name='ramp')",
         lambda: over_pool(lambda s: iradon(s.T.astype(np.float64), -theta, circle=True, filter_name="ramp"),
                           sinograms)),
    ]
    print(f"a stack of {count} slices, {processors} threads (medians, per stack):")
    for ours, our_call, theirs, their_call in rows:
        mine, other = median_time(our_call, 5), median_time(their_call, 1)
        results.append(("stack", ours, theirs, mine, other))
        print(f"  vantrics.{ours:26s} {mine * 1e3:9.1f} ms   skimage {theirs:27s} {other * 1e3:9.1f} ms"
              f"   ratio {other / mine:7.1f}")
    print(f"load average after: {open('/proc/loadavg').read().split()[0]}")
    pool.shutdown()
    return results


if __name__ == "__main__":
    main()
