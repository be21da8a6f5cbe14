"""Forward and back projection: a phantom, its sinograms by the nearest and the linear
projector, and their back projections, the exact transposes.

    python3 forward_and_back_projection.py OUTPUT_FOLDER
"""
import pathlib
import sys

import matplotlib.pyplot as plt
import numpy as np

import vantrics

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

image = vantrics.shepp_logan(256)
theta = np.linspace(0.0, 180.0, 180, endpoint=False)
nearest = vantrics.project(image, theta, method="nearest")
linear = vantrics.project(image, theta)                      # method="linear", the default
back = vantrics.backproject(linear, theta)                   # A^T applied to the sinogram

# The back projector is the transpose of the projector: <A x, y> = <x, A^T y> for any x, y.
rng = np.random.default_rng(1)
x = rng.random((256, 256), dtype=np.float32)
y = rng.random((180, 256), dtype=np.float32)
for method in ("nearest", "linear"):
    left = np.dot(vantrics.project(x, theta, method=method).ravel().astype(np.float64), y.ravel())
    right = np.dot(x.ravel().astype(np.float64), vantrics.backproject(y, theta, method=method).ravel())
    print(f"{method:8s} <Ax, y> = {left:.6e}  <x, A^T y> = {right:.6e}  relative gap {abs(left - right) / left:.1e}")

figure, axes = plt.subplots(1, 4, figsize=(13, 3.6))
panels = [(image, "phantom, 256 × 256"), (nearest, "sinogram, nearest"), (linear, "sinogram, linear"),
          (back, "back projection of the linear one")]
for axis, (picture, title) in zip(axes, panels):
    axis.imshow(picture, cmap="gray", aspect="auto" if picture.shape[0] != picture.shape[1] else "equal")
    axis.set_title(title, fontsize=10)
    axis.set_xlabel("bin" if picture is nearest or picture is linear else "column")
axes[1].set_ylabel("angle index")
figure.tight_layout()
figure.savefig(output / "projections.png", dpi=90)
print(f"sinogram {linear.shape}, its largest value {linear.max():.1f} (a line integral, in pixels)")
