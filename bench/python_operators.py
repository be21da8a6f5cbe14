#!/usr/bin/python3
"""What the operator forms cost over the plain calls: A @ x, A @ x.ravel() and the SciPy
LinearOperator's matvec against vantrics.project, A.T @ y against vantrics.backproject, and
vantrics.torch's forward (float32, float64) and forward plus backward against A @ x and A.T @ y,
on one thread, at a small size where the fixed cost of a call shows (64 x 64, 90 angles) and a
large one (512 x 512, 360 angles) by default. The forms take turns call by call, ROUNDS rounds,
each round starting one form later; medians are compared. Run it on the processors it is to use (`taskset -c N`).

    PYTHONPATH=build/default/python taskset -c 3 /usr/bin/python3 bench/python_operators.py \
        [ROUNDS [W:ANGLES ...]]
"""
import statistics
import sys
import time

import numpy as np

import vantrics

try:
    import scipy.sparse.linalg  # noqa: F401
except ImportError:
    scipy = None
try:
    import torch

    import vantrics.torch as vt
except ImportError:
    torch = None


def forms(width, angles):
    theta = (180.0 * np.arange(angles) / angles).astype(np.float32)
    A = vantrics.Projector(width, theta, threads=1)
    image = vantrics.shepp_logan(width)
    sinogram = vantrics.project(image, theta, threads=1)
    flat = image.ravel()
    cases = {
        "vantrics.project": lambda: vantrics.project(image, theta, threads=1),
        "A @ x (slice)": lambda: A @ image,
        "A @ x (flattened)": lambda: A @ flat,
        "vantrics.backproject": lambda: vantrics.backproject(sinogram, theta, threads=1),
        "A.T @ y (sinogram)": lambda: A.T @ sinogram,
    }
    if scipy is not None:
        operator = A.linear_operator()
        cases["LinearOperator.matvec"] = lambda: operator.matvec(flat)
        cases["LinearOperator.rmatvec"] = lambda: operator.rmatvec(sinogram.ravel())
    if torch is not None:
        images32 = torch.from_numpy(image.copy())
        images64 = images32.double()
        leaf = images32.clone().requires_grad_()

        def forward_backward():
            vt.project(leaf, A).sum().backward()

        cases["torch project float32"] = lambda: vt.project(images32, A)
        cases["torch project float64"] = lambda: vt.project(images64, A)
        cases["torch project + backward"] = forward_backward
    return cases


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    sizes = [tuple(int(v) for v in arg.split(":")) for arg in sys.argv[2:]] or [(64, 90), (512, 360)]
    print(f"{rounds} rounds, one thread; load average {open('/proc/loadavg').read().split()[0]}")
    for width, angles in sizes:
        cases = forms(width, angles)
        times = {name: [] for name in cases}
        for call in cases.values():
            call()
        names = list(cases)
        for round_ in range(rounds):
            # Each round starts one form later, so that no form always follows the same one.
            shift = round_ % len(names)
            for name in names[shift:] + names[:shift]:
                call = cases[name]
                start = time.perf_counter()
                call()
                times[name].append(time.perf_counter() - start)
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(f"{width} x {width}, {angles} angles")
        medians["project + backproject"] = medians["vantrics.project"] + medians["vantrics.backproject"]
        for name, median in medians.items():
            base = ("vantrics.backproject" if "T @" in name or "rmatvec" in name else
                    "project + backproject" if "backward" in name else "vantrics.project")
            if name not in ("vantrics.project", "vantrics.backproject", "project + backproject"):
                extra = f"{(median - medians[base]) * 1e6:+9.1f} us vs {base}"
            else:
                extra = ""
            print(f"  {name:26s} median {median * 1e3:9.3f} ms  {extra}")
    print(f"load average after: {open('/proc/loadavg').read().split()[0]}")


if __name__ == "__main__":
    main()
