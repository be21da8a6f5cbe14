#!/usr/bin/python3
"""What calling from Python costs over the C++ call: vantrics.project(threads=1) against the
C++ calls timed by vantrics_call_timer on the same slice: the projector's own project() (the
call the binding makes on one thread, on the arrays' own memory) and, for comparison, the
parallel layer's on one thread, at 512 x 512 x 360 by default. Both run in turn, several
rounds, on the processors this process may use (run it under `taskset -c N`); medians are
compared.

    PYTHONPATH=build/default/python taskset -c 3 /usr/bin/python3 bench/python_overhead.py \
        build/default/bin/vantrics_call_timer [W ANGLES ROUNDS]
"""
import statistics
import subprocess
import sys
import time

import numpy as np

import vantrics


def python_times(image, theta, method, repeats, out):
    vantrics.project(image, theta, method=method, threads=1, out=out)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        vantrics.project(image, theta, method=method, threads=1, out=out)
        times.append(time.perf_counter() - start)
    return times


def main():
    timer = sys.argv[1]
    width, angles, rounds = (int(v) for v in sys.argv[2:5]) if len(sys.argv) > 4 else (512, 360, 5)
    repeats = 10
    index = np.arange(width * width, dtype=np.int64)
    image = ((index % 97).astype(np.float32) * np.float32(0.01)).reshape(width, width)
    theta = (180.0 * np.arange(angles) / angles).astype(np.float32)
    print(f"{width} x {width} slice, {angles} angles, {rounds} rounds of {repeats} calls each side; "
          f"load average {open('/proc/loadavg').read().split()[0]}")
    for method in ("nearest", "linear"):
        operator, parallel, new_array, into_out = [], [], [], []
        out = np.empty((angles, width), np.float32)
        for _ in range(rounds):
            for path, times in (("operator", operator), ("parallel", parallel)):
                run = subprocess.run([timer, path, method, str(width), str(angles), str(repeats)],
                                     check=True, capture_output=True, text=True)
                times += [float(line) for line in run.stdout.split()]
            new_array += python_times(image, theta, method, repeats, None)
            into_out += python_times(image, theta, method, repeats, out)
        op, par = statistics.median(operator), statistics.median(parallel)
        # Other processes only ever add time: on a shared machine the fastest call of each
        # side is the steadier figure of the two.
        op_fastest = min(operator)
        for name, times in (("C++ projector.project", operator), ("C++ ParallelProjector(1)", parallel),
                            ("vantrics.project", new_array), ("vantrics.project(out=)", into_out)):
            median = statistics.median(times)
            fastest = min(times)
            print(f"{method:8s} {name:26s} median {median * 1e3:8.3f} ms  "
                  f"{(median / op - 1) * 100:+6.1f} % vs projector, {(median / par - 1) * 100:+6.1f} % "
                  f"vs ParallelProjector; fastest {fastest * 1e3:8.3f} ms "
                  f"{(fastest / op_fastest - 1) * 100:+6.1f} % vs projector's fastest")
    # What a call costs besides projecting: the same call at no angles (argument checks, the
    # result array, the images on the arrays' memory, the projector's set-up).
    empty = np.zeros(0, np.float32)
    fixed = statistics.median(python_times(image, empty, "linear", 200, None))
    print(f"fixed cost of one vantrics.project call, {width} x {width}, no angles: {fixed * 1e3:.3f} ms")
    print(f"load average after: {open('/proc/loadavg').read().split()[0]}")


if __name__ == "__main__":
    main()
