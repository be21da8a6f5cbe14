import os
import subprocess

import numpy as np
import pytest


def reference_project(method, slices, theta):
    """Sinograms of `slices` (S x W x W float32) by the C++ library, run without the binding."""
    helper = os.environ.get("VANTRICS_REFERENCE")
    if not helper:
        pytest.fail("VANTRICS_REFERENCE names the reference program; run the tests through CTest")
    slices = np.ascontiguousarray(slices, dtype=np.float32)
    theta = np.ascontiguousarray(theta, dtype=np.float32)
    count, width = slices.shape[0], slices.shape[-1]
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        angles_path = os.path.join(folder, "angles.f32")
        slices_path = os.path.join(folder, "slices.f32")
        out_path = os.path.join(folder, "out.f32")
        theta.tofile(angles_path)
        slices.tofile(slices_path)
        subprocess.run([helper, "project", method, str(width), str(count), angles_path, slices_path,
                        out_path], check=True)
        return np.fromfile(out_path, dtype=np.float32).reshape(count, theta.size, width)


@pytest.fixture
def reference():
    return reference_project
