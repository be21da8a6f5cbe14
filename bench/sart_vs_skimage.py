#!/usr/bin/python3
"""SART side by side with scikit-image's iradon_sart, at the same relaxation on the same data.

Runs vantrics_reconstruction_accuracy (filtered back projection only) for the exact analytic
sinogram of the modified Shepp-Logan phantom, the exact image and the flat region (pixels at
least 2 pixels from every ellipse edge), then reconstructs that sinogram pass after pass with
vantrics.sart (one subset per angle, on one thread and on every thread) and with
scikit-image's iradon_sart (each pass from the last one's image), both at --relaxation, and
prints each pass's flat-region relative RMS error and time (the median of --repeats runs of
that pass; scikit-image with NumPy held to one thread). Pin to one core for single-thread
figures; the "all threads" column uses what the process may use:

    /usr/bin/python3 bench/sart_vs_skimage.py [--program PATH] [--size 256] [--angles 360]
                                              [--passes 5] [--relaxation 0.15] [--repeats 3]

scikit-image is a benchmark dependency only. Its sinogram holds one column per angle; unlike its
radon and iradon, iradon_sart takes our angles as they are, and its image is ours reflected
about the centre row (row r of ours is its row (W - r) mod W): its errors are taken so.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from skimage.transform import iradon_sart  # noqa: E402

import vantrics  # noqa: E402


def timed(call, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return result, float(np.median(times))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "default", "bin",
                                                           "vantrics_reconstruction_accuracy"))
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--angles", type=int, default=360)
    parser.add_argument("--passes", type=int, default=5)
    parser.add_argument("--relaxation", type=float, default=0.15)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.program, "--size", str(args.size), "--angles", str(args.angles), "--fbp-only", "1",
                        "--folder", folder], check=True, stdout=subprocess.DEVNULL)
        sinogram = np.load(os.path.join(folder, "sinogram.npy"))
        truth = np.load(os.path.join(folder, "truth.npy"))
        flat = np.load(os.path.join(folder, "flat.npy")) > 0
    theta = np.arange(args.angles) * 180.0 / args.angles

    def error(image):
        return float(np.sqrt(np.sum((image - truth)[flat] ** 2) / np.sum(truth[flat] ** 2)))

    print(f"{args.size} x {args.size}, {args.angles} angles, relaxation {args.relaxation}, "
          f"{len(os.sched_getaffinity(0))} usable processors; flat-region relative RMS, seconds per pass")
    print(f"{'pass':>4}  {'ours':>8}  {'skimage':>8}  {'ours 1 thread':>13}  {'ours all':>9}  {'skimage':>8}")
    ours = theirs = None
    sinogram_theirs = sinogram.T.astype(np.float64)
    for k in range(1, args.passes + 1):
        start = ours
        ours, one = timed(lambda: vantrics.sart(sinogram, theta, 1, relaxation=args.relaxation, image=start,
                                                threads=1), args.repeats)
        again, every = timed(lambda: vantrics.sart(sinogram, theta, 1, relaxation=args.relaxation, image=start),
                             args.repeats)
        assert np.array_equal(again, ours)
        previous = theirs
        theirs, skimage_time = timed(lambda: iradon_sart(sinogram_theirs, theta=theta, image=previous,
                                                         relaxation=args.relaxation), args.repeats)
        print(f"{k:>4}  {error(ours):8.5f}  {error(np.roll(theirs[::-1], 1, axis=0)):8.5f}  {one:13.3f}  {every:9.3f}  {skimage_time:8.3f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
