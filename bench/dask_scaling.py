#!/usr/bin/python3
"""vantrics.dask.project of 240 slices on a distributed LocalCluster of 15 single-threaded
worker processes against one such worker. The slices are made on the workers (a phantom per
slice) and the sinograms stay there (persist), so the figures are those of the computation,
not of moving arrays through the client. Cluster start-up is not timed; each cluster runs the
whole computation once to warm up, then ROUNDS times; medians are compared.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/dask_scaling.py [SLICES W ANGLES ROUNDS CHUNK]
"""
import functools
import statistics
import sys
import time

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster, wait

import vantrics
import vantrics.dask


@functools.lru_cache(maxsize=None)
def phantom(width):
    return vantrics.shepp_logan(width)


def phantoms(block):
    return block + phantom(block.shape[-1])


def run(workers, slices, width, theta, rounds, chunk):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        times, checksum = [], None
        for round_ in range(rounds + 1):
            # A graph of its own each round: no key of an earlier round is still held.
            stack = da.zeros((slices, width, width), chunks=(chunk, -1, -1), dtype=np.float32).map_blocks(
                phantoms, name=f"phantoms-{workers}-{round_}")
            result = vantrics.dask.project(stack, theta)
            start = time.perf_counter()
            persisted = result.persist()
            wait(persisted)
            elapsed = time.perf_counter() - start
            checksum = float(persisted[::37].sum().compute())
            del persisted
            if round_ > 0:
                times.append(elapsed)
        return statistics.median(times), checksum


def main():
    slices, width, angles, rounds, chunk = (int(v) for v in sys.argv[1:6]) if len(sys.argv) > 5 else \
        (240, 512, 360, 3, 2)
    theta = np.linspace(0.0, 180.0, angles, endpoint=False)
    print(f"{slices} slices of {width} x {width}, {angles} angles, chunks of {chunk} slices; "
          f"load average {open('/proc/loadavg').read().split()[0]}")
    one, check_one = run(1, slices, width, theta, rounds, chunk)
    print(f"  1 worker : median {one:7.3f} s")
    many, check_many = run(15, slices, width, theta, rounds, chunk)
    print(f"  15 workers: median {many:7.3f} s   speed-up {one / many:5.1f}x")
    assert check_one == check_many, "the two clusters computed different sinograms"
    print(f"load average after: {open('/proc/loadavg').read().split()[0]}")


if __name__ == "__main__":
    main()
