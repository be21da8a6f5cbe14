"""Filtered back projection with each filter, on a noisy sinogram: the smoother windows pass
less of the noise and blur the edges more; the error against the phantom weighs the two.

    python3 fbp_filters.py OUTPUT_FOLDER
"""
import pathlib
import sys

import matplotlib.pyplot as plt
import numpy as np

import vantrics

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

image = vantrics.shepp_logan(256)
theta = np.linspace(0.0, 180.0, 256, endpoint=False)
sinogram = vantrics.project(image, theta)
noisy = sinogram + np.random.default_rng(0).normal(0.0, 0.01 * sinogram.max(), sinogram.shape).astype(np.float32)
inside = vantrics.support_mask(256)

filters = ["ramp", "shepp-logan", "cosine", "hamming", "hann"]
figure, axes = plt.subplots(1, len(filters), figsize=(15, 3.4))
print("filter        RMS error inside the circle (noise of 1 % of the largest value)")
for axis, name in zip(axes, filters):
    slice_ = vantrics.fbp(noisy, theta, filter=name, circle=True)
    error = np.sqrt(np.mean((slice_ - image)[inside] ** 2))
    print(f"{name:12s}  {error:.4f}")
    axis.imshow(slice_, cmap="gray", vmin=0.0, vmax=1.0)
    axis.set_title(f"{name}: RMS {error:.3f}", fontsize=10)
    axis.axis("off")
figure.tight_layout()
figure.savefig(output / "filters.png", dpi=90)
