"""Every operation releases the GIL: two Python threads projecting at once take about the
time of one (each call on one thread of its own). Best of a few trials, against a bound well
below the 2x of serialised calls."""
import os
import threading
import time

import numpy as np
import pytest

import vantrics

STACK = np.random.default_rng(5).random((8, 320, 320), dtype=np.float32)
THETA = np.linspace(0.0, 180.0, 240, endpoint=False)
SINOGRAMS = vantrics.project(STACK[:6], THETA)

OPERATIONS = {
    "project linear": lambda: vantrics.project(STACK, THETA, method="linear", threads=1),
    "project nearest": lambda: vantrics.project(STACK, THETA, method="nearest", threads=1),
    "backproject": lambda: vantrics.backproject(SINOGRAMS, THETA, threads=1),
    "fbp": lambda: vantrics.fbp(SINOGRAMS, THETA, threads=1),
    "find_center": lambda: vantrics.find_center(SINOGRAMS[:3], THETA, max_angles=60, threads=1),
}


def timed(calls):
    threads = [threading.Thread(target=call) for call in calls]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two processors")
@pytest.mark.parametrize("operation", list(OPERATIONS))
def test_two_threads_take_about_the_time_of_one(operation):
    results = [None, None]

    def work(slot):
        def call():
            results[slot] = OPERATIONS[operation]()
        return call

    # Interleaved trials, the best of each: calls that held the GIL would take at least 2x,
    # in every attempt; a machine busy with other work may need a second or a third.
    for _ in range(3):
        ones, twos = [], []
        for _ in range(5):
            ones.append(timed([work(0)]))
            twos.append(timed([work(0), work(1)]))
        one, two = min(ones), min(twos)
        if two < 1.8 * one:
            break
    assert two < 1.8 * one, f"one call {one:.3f} s, two at once {two:.3f} s"
    np.testing.assert_array_equal(results[0], results[1])
