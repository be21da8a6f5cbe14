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
                        lower=-np.inf, upper=np.inf, relaxation=1.0):
    """Slices reconstructed by SIRT or CGLS (`name`) from `sinograms` by the C++ library."""
    extra = [str(iterations), repr(float(center))]
    if name == "sirt":
        extra += ["1" if nonnegative else "0", repr(float(lower)), repr(float(upper)), repr(float(relaxation))]
    return run_reference(name, method, sinograms, theta, extra)


def run_reference(operation, method, planes, theta, extra):
    helper = os.environ.get("VANTRICS_REFERENCE")
    if not helper:
        pytest.fail("VANTRICS_REFERENCE names the reference program; run the tests through CTest")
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
        return np.fromfile(out_path, dtype=np.float32).reshape(count, rows, width)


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
