#!/usr/bin/python3
"""vantrics.dask.project of 240 slices on a distributed LocalCluster of 15 single-threaded
worker processes against one such worker. The slices are made on the workers (a phantom per
slice) and the sinograms stay there (persist), so the figures are those of the computation,
not of moving arrays through the client. Cluster start-up is not timed; each cluster runs the
whole computation once to warm up, then ROUNDS times, the two clusters taking turns round by
round (both stay up, the idle one idles); medians are compared. The timed region
is one round end to end: building and submitting the graph, making the slices (zeros plus the
cached phantom), projecting them and waiting for every sinogram.

SATURATION is the scheduler's distributed.scheduler.worker-saturation: how many tasks without
dependencies it hands each worker thread ahead, 1.1 (Dask's default: 2 per single-threaded
worker) or 1.0 (one: a worker gets its next task when it finishes one, so that the last tasks
go to the workers that are free rather than wait behind a slower core's).

    PYTHONPATH=build/default/python /usr/bin/python3 bench/dask_scaling.py \
        [SLICES W ANGLES ROUNDS CHUNK [SATURATION [WORKERS]]]
"""
import contextlib
import os
import functools
import statistics
import sys
import time

import dask
import dask.array as da
import numpy as np
from distributed import Client, LocalCluster, get_task_stream, wait

import vantrics
import vantrics.dask


@functools.lru_cache(maxsize=None)
def phantom(width):
    return vantrics.shepp_logan(width)


def phantoms(block):
    return block + phantom(block.shape[-1])


def load():
    return " ".join(open("/proc/loadavg").read().split()[:2])


def cpu_times():
    """(busy, total, stolen) jiffies of all processors, from /proc/stat. Stolen time is what the
    hypervisor gave to other guests while this one's processors had work: it counts as busy."""
    fields = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle and iowait
    return sum(fields) - idle, sum(fields), fields[7]


def busy_cores(before, after, part=0):
    """How many processors were busy (part 0), or stolen from (part 2), on average between two
    cpu_times()."""
    total = after[1] - before[1]
    return (after[part] - before[part]) / total * (os.cpu_count() or 1) if total else 0.0


def one_round(client, workers, slices, width, theta, chunk, name):
    """One timed computation on `client`'s cluster: (seconds, schedule note, checksum)."""
    # A graph of its own each round: no key of an earlier round is still held.
    stack = da.zeros((slices, width, width), chunks=(chunk, -1, -1), dtype=np.float32).map_blocks(
        phantoms, name=f"phantoms-{name}")
    result = vantrics.dask.project(stack, theta)
    with client.as_current(), get_task_stream(client) as stream:
        wall_start = time.time()
        start = time.perf_counter()
        persisted = client.persist(result)
        wait(persisted)
        elapsed = time.perf_counter() - start
    checksum = float(client.compute(persisted[::37].sum()).result())
    del persisted
    return elapsed, schedule(stream.data, workers, wall_start), checksum


def schedule(tasks, workers, wall_start):
    """Where a round's time went, from the workers' own task records: the median task, the
    share of the workers' time spent computing between the first task's start and the last
    one's end, and the time from the start of the round to the first task."""
    spans = [(part["start"], part["stop"]) for task in tasks for part in task["startstops"]
             if part["action"] == "compute"]
    first, last = min(s for s, _ in spans), max(e for _, e in spans)
    busy = sum(e - s for s, e in spans)
    median_ms = 1e3 * statistics.median(e - s for s, e in spans)
    return (f"task {median_ms:.0f} ms, computing {busy / (workers * (last - first)):.0%} of the "
            f"workers' time, first task after {1e3 * (first - wall_start):.0f} ms")


def main():
    args = sys.argv[1:]
    slices, width, angles, rounds, chunk = (int(v) for v in args[:5]) if len(args) >= 5 else \
        (240, 512, 360, 3, 2)
    saturation = float(args[5]) if len(args) > 5 else 1.1
    workers = int(args[6]) if len(args) > 6 else 15
    theta = np.linspace(0.0, 180.0, angles, endpoint=False)
    print(f"{slices} slices of {width} x {width}, {angles} angles, chunks of {chunk} slices, "
          f"worker-saturation {saturation}; load average (1, 5 min) {load()}")
    # Both clusters stay up and take turns, round by round, so that the two sides of each
    # round see the same load from the machine's other tenants.
    with dask.config.set({"distributed.scheduler.worker-saturation": saturation}), \
            contextlib.ExitStack() as stack:
        clients = {}
        for count in (1, workers):
            cluster = stack.enter_context(LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                                       dashboard_address=None, worker_dashboard_address=None))
            clients[count] = stack.enter_context(Client(cluster, set_as_default=False))
        times = {1: [], workers: []}
        checks = set()
        for round_ in range(rounds + 1):
            line = []
            for count, client in clients.items():
                before = cpu_times()
                elapsed, note, checksum = one_round(client, count, slices, width, theta, chunk,
                                                    f"{count}-{round_}")
                # Busy processors beyond the cluster's own workers: the other tenants (and the
                # scheduler and client, which are nearly idle).
                after = cpu_times()
                note += (f", others busy {busy_cores(before, after) - count:+.1f} cores, "
                         f"{busy_cores(before, after, 2):.1f} of them stolen")
                checks.add(checksum)
                if round_ > 0:  # round 0 warms both up
                    times[count].append(elapsed)
                    line.append(f"{count:2d} worker(s) {elapsed:6.3f} s ({note})")
            if round_ > 0:
                print(f"  round {round_}: " + "\n           ".join(line) +
                      f"\n           speed-up {times[1][-1] / times[workers][-1]:5.2f}x; load {load()}")
    one, many = statistics.median(times[1]), statistics.median(times[workers])
    print(f"  medians: 1 worker {one:.3f} s, {workers} workers {many:.3f} s: speed-up {one / many:5.2f}x; "
          f"load {load()}")
    assert len(checks) == 1, "the two clusters computed different sinograms"


if __name__ == "__main__":
    main()
