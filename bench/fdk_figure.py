#!/usr/bin/env python3
"""The FDK figure of docs/conebeam.rst: the head phantom at 256^3 from 360 cone-beam projections
(cone half angle 10 degrees) in closed form, through vantrics_fdk_accuracy, which prints the
flat-region errors beside the parallel-beam FBP of the central slice. Draws the truth and FDK in
the central axial slice and in the sagittal plane x = 0, where the cone-beam artefacts grow
away from the central plane.

    python3 bench/fdk_figure.py [build folder] [picture]
        default build/default and docs/images/fdk_cone_artefacts.png
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
picture = sys.argv[2] if len(sys.argv) > 2 else "docs/images/fdk_cone_artefacts.png"
with tempfile.TemporaryDirectory() as folder:
    report = subprocess.run([os.path.join(build, "bin", "vantrics_fdk_accuracy"), folder], check=True,
                            capture_output=True, text=True).stdout
    print(report, end="")
    slices = {name: np.fromfile(os.path.join(folder, name + ".f32"), dtype=np.float32).reshape(256, 256)
              for name in ("truth_axial", "fdk_axial", "truth_sagittal", "fdk_sagittal")}

figure, axes = plt.subplots(1, 4, figsize=(12, 3.4))
titles = {"truth_axial": "truth, z = 0", "fdk_axial": "FDK, z = 0", "truth_sagittal": "truth, x = 0",
          "fdk_sagittal": "FDK, x = 0 (z down)"}
for axis, (name, values) in zip(axes, slices.items()):
    axis.imshow(values, cmap="gray", vmin=0.1, vmax=0.4, interpolation="nearest")
    axis.set_title(titles[name], fontsize=10)
    axis.set_axis_off()
figure.suptitle("FDK, 256^3 from 360 projections, cone half angle 10 degrees (window 0.1 to 0.4)", fontsize=10)
figure.tight_layout()
figure.savefig(picture, dpi=100)
print("wrote", picture)
