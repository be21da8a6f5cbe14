"""Centre finding: a scan whose rotation axis lies off the detector's middle, the offset found
from the data alone, and the reconstructions without and with it.

    python3 centre_finding.py OUTPUT_FOLDER
"""
import pathlib
import sys

import matplotlib.pyplot as plt
import numpy as np

import vantrics

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

width, true_offset = 256, 6.5
image = vantrics.shepp_logan(width)
theta = np.linspace(0.0, 360.0, 360, endpoint=False)
sinogram = vantrics.project(image, theta)
# Move the axis to bin W // 2 + 6.5, as a misaligned scanner records it.
bins = np.arange(width)
shifted = np.stack([np.interp(bins - true_offset, bins, row) for row in sinogram]).astype(np.float32)

found = vantrics.find_center(shifted, theta)
print(f"true offset {true_offset:+.2f} bins, found {found:+.3f}")
figure, axes = plt.subplots(1, 3, figsize=(12, 4))
for axis, (offset, title) in zip(axes, [(0.0, "centre 0 (as if aligned)"), (found, f"centre found, {found:+.2f}"),
                                        (true_offset, f"the true centre, {true_offset:+.2f}")]):
    axis.imshow(vantrics.fbp(shifted, theta, center=offset, circle=True), cmap="gray", vmin=0.0, vmax=1.0)
    axis.set_title(title, fontsize=10)
    axis.axis("off")
figure.tight_layout()
figure.savefig(output / "centre.png", dpi=90)
if abs(found - true_offset) > 0.1:
    raise SystemExit(f"the centre found is {abs(found - true_offset):.3f} bins off")
