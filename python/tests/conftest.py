import os
import subprocess
import tempfile

import numpy as np
import pytest


def reference_project(method, slices, theta):
    """Sinograms of `slices` (S x W x W float32) by the C++ library, run without the binding."""
    return run_reference("project", method, slices, theta, [])


def reference_backproject(method, sinograms, theta, scale):
    """Slices back-projected from `sinograms` (S x A x W) by the C++ library."""
    return run_reference("backproject", method, sinograms, theta, [repr(float(scale))])


def reference_fbp(filter, sinograms, theta, center=0.0, cutoff=1.0, circle=False, backprojector="pixel"):
    """Slices reconstructed from `sinograms` (S x A x W) by the C++ library."""
    return run_reference("fbp", filter, sinograms, theta,
                         [repr(float(center)), repr(float(cutoff)), "1" if circle else "0", backprojector])


def reference_iterative(name, method, sinograms, theta, iterations, center=0.0, nonnegative=False,
                        lower=-np.inf, upper=np.inf, relaxation=1.0, circle=None, residuals=False):
    """Slices reconstructed by SIRT or CGLS (`name`) from `sinograms` by the C++ library (circle
    None: its default); with `residuals`, also the (S, iterations + 1) residual norms, NaN
    after an early stop."""
    extra = [str(iterations), repr(float(center))]
    if name == "sirt":
        extra += ["1" if nonnegative else "0", repr(float(lower)), repr(float(upper)), repr(float(relaxation)),
                  "default" if circle is None else "1" if circle else "0"]
    slices, history = run_reference(name, method, sinograms, theta, extra, with_residuals=True)
    return (slices, history.reshape(len(sinograms), iterations + 1)) if residuals else slices


def reference_centre(sinograms, theta, radius=2.0, tolerance=0.01, max_angles=180, mirror_tolerance=5.0):
    """The centre offsets (float64) CentreFinder finds for each of `sinograms`."""
    helper = _helper()
    sinograms = np.ascontiguousarray(sinograms, dtype=np.float32)
    theta = np.ascontiguousarray(theta, dtype=np.float32)
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("angles.f32", "planes.f32", "out.f64")]
        theta.tofile(paths[0])
        sinograms.tofile(paths[1])
        subprocess.run([helper, "centre", "-", str(sinograms.shape[-1]), str(sinograms.shape[0]), *paths,
                        repr(float(radius)), repr(float(tolerance)), str(max_angles), repr(float(mirror_tolerance))],
                       check=True)
        return np.fromfile(paths[2], dtype=np.float64)


def _helper():
    helper = os.environ.get("VANTRICS_REFERENCE")
    if not helper:
        pytest.fail("VANTRICS_REFERENCE names the reference program; run the tests through CTest")
    return helper


def run_reference(operation, method, planes, theta, extra, with_residuals=False):
    helper = _helper()
    planes = np.ascontiguousarray(planes, dtype=np.float32)
    theta = np.ascontiguousarray(theta, dtype=np.float32)
    count, width = planes.shape[0], planes.shape[-1]
    with tempfile.TemporaryDirectory() as folder:
        angles_path = os.path.join(folder, "angles.f32")
        planes_path = os.path.join(folder, "planes.f32")
        out_path = os.path.join(folder, "out.f32")
        theta.tofile(angles_path)
        planes.tofile(planes_path)
        subprocess.run([helper, operation, method, str(width), str(count), angles_path, planes_path,
                        out_path, *extra], check=True)
        rows = theta.size if operation == "project" else width
        result = np.fromfile(out_path, dtype=np.float32).reshape(count, rows, width)
        if with_residuals:
            return result, np.fromfile(out_path + ".residuals", dtype=np.float64)
        return result


@pytest.fixture
def reference():
    return reference_project


@pytest.fixture
def reference_back():
    return reference_backproject


@pytest.fixture
def reference_reconstruction():
    return reference_fbp


@pytest.fixture
def reference_iterations():
    return reference_iterative


@pytest.fixture
def reference_centres():
    return reference_centre
