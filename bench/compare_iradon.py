#!/usr/bin/python3
"""Filtered back projection side by side with scikit-image's iradon, on one analytic sinogram.

Runs vantrics_reconstruction_accuracy, which reconstructs the modified Shepp-Logan phantom
from its exact analytic sinogram with each filter and writes that sinogram, the exact image and
the two regions (support circle; flat region >= 2 pixels from every ellipse edge) as .npy.
scikit-image's iradon (linear interpolation, circle=True) then reconstructs the same sinogram
with the same filters, and both sets of relative RMS errors and times are printed together.
Times: ours, the median of five runs inside the program; scikit-image's, the median of three,
with NumPy held to one thread. Pin the whole run to one core for single-thread figures:

    taskset -c 3 /usr/bin/python3 bench/compare_iradon.py [--program PATH] [--size 512] [--angles 360]
                                                          [--cutoff 1]

--cutoff sets our filters' cut-off (fraction of Nyquist); iradon has none. iradon's Hamming and
Hann windows are np.hamming/np.hanning of the padded length, fftshifted: symmetric about a point
half a bin off zero frequency, so that the real part it keeps sees the mean of the two sides:
the textbook window with a cut-off of (n - 1) / n of Nyquist, times cos(pi / (n - 1)) ~ 1 - 1e-6
(n = 2048 at 512 bins, as it pads to the diagonal first). With --cutoff 0.99951 (2047 / 2048)
our Hamming and Hann reproduce its figures to five digits.

scikit-image is a benchmark dependency only (Debian's python3-skimage), never a build one.
Its angle runs the other way round: our angle theta is its -theta, and its sinogram holds one
column per angle.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from skimage.transform import iradon  # noqa: E402

FILTERS = [("ram-lak", "ramp"), ("shepp-logan", "shepp-logan"), ("cosine", "cosine"),
           ("hamming", "hamming"), ("hann", "hann")]


def relative_rms(image, truth, region):
    return float(np.sqrt(((image - truth)[region] ** 2).sum() / (truth[region] ** 2).sum()))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "default", "bin",
                                                          "vantrics_reconstruction_accuracy"))
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--angles", type=int, default=360)
    parser.add_argument("--cutoff", type=float, default=1.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([args.program, "--size", str(args.size), "--angles", str(args.angles),
                              "--cutoff", repr(args.cutoff), "--folder", folder],
                             check=True, capture_output=True, text=True)
        sinogram = np.load(os.path.join(folder, "sinogram.npy")).astype(np.float64)
        truth = np.load(os.path.join(folder, "truth.npy")).astype(np.float64)
        circle = np.load(os.path.join(folder, "circle.npy")) > 0
        flat = np.load(os.path.join(folder, "flat.npy")) > 0

    ours = {}
    for line in run.stdout.splitlines():
        m = re.match(r"analytic\s+fbp (\S+)\s+circle (\S+)\s+flat (\S+)", line)
        if m:
            ours.setdefault(m.group(1), {}).update(circle=float(m.group(2)), flat=float(m.group(3)))
        m = re.match(r"analytic\s+fbp (\S+)\s+time (\S+) ms", line)
        if m:
            ours.setdefault(m.group(1), {})["ms"] = float(m.group(2))

    count = sinogram.shape[0]
    theta = -np.arange(count, dtype=np.float64) * 180.0 / count
    print(f"{args.size} x {args.size}, {count} angles over [0, 180), analytic sinogram; relative RMS"
          f" (our cut-off {args.cutoff:g})")
    print(f"{'filter':<12} {'vantrics circle':>15} {'flat':>8} {'ms':>7}   {'iradon circle':>13} {'flat':>8} {'ms':>7}")
    for name, skname in FILTERS:
        times = []
        for _ in range(3):
            begin = time.perf_counter()
            image = iradon(sinogram.T, theta=theta, filter_name=skname, interpolation="linear", circle=True)
            times.append(time.perf_counter() - begin)
        times.sort()
        o = ours[name]
        print(f"{name:<12} {o['circle']:>15.5f} {o['flat']:>8.5f} {o['ms']:>7.1f}   "
              f"{relative_rms(image, truth, circle):>13.5f} {relative_rms(image, truth, flat):>8.5f} "
              f"{times[1] * 1e3:>7.1f}")
    print("\nvantrics, all figures:")
    sys.stdout.write(run.stdout)


if __name__ == "__main__":
    main()
