"""A stack of slices through the tools (NPY files) and through Dask, giving the same bits as
the NumPy functions slice by slice.

    python3 stack.py OUTPUT_FOLDER        (the tools vantrics-project and vantrics-reconstruct on PATH)

In the folder it runs, in a shell:

    vantrics-project -i stack.npy --angles 180 -o sinograms.npy
    vantrics-reconstruct -i sinograms.npy --filter hann -o slices.npy
"""
import pathlib
import subprocess
import sys

import dask.array as da
import matplotlib.pyplot as plt
import numpy as np

import vantrics
import vantrics.dask

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

# Eight slices of 128 x 128: the phantom, fading from slice to slice.
stack = np.stack([vantrics.shepp_logan(128) * (1.0 - s / 10) for s in range(8)]).astype(np.float32)
np.save(output / "stack.npy", stack)
theta = np.arange(180) * np.float32(1.0)     # the tools' default: 180 angles over [0, 180)

# Through the tools: the stack is streamed slice by slice over every thread.
subprocess.run(["vantrics-project", "-i", "stack.npy", "--angles", "180", "-o", "sinograms.npy"],
               cwd=output, check=True)
subprocess.run(["vantrics-reconstruct", "-i", "sinograms.npy", "--filter", "hann", "-o", "slices.npy"],
               cwd=output, check=True)
sinograms = np.load(output / "sinograms.npy")
slices = np.load(output / "slices.npy")
print(f"tool: {stack.shape} -> sinograms {sinograms.shape} -> slices {slices.shape}")

# Through Dask: one task per chunk of slices, lazily, then computed.
lazy = vantrics.dask.fbp(vantrics.dask.project(da.from_array(stack, chunks=(2, -1, -1)), theta), theta,
                         filter="hann")
computed = lazy.compute()
print(f"dask: {lazy.npartitions} tasks' chunks -> {computed.shape}")

same = vantrics.project(stack, theta).tobytes() == sinograms.tobytes()
print(f"the tool's sinograms are vantrics.project's, bit for bit: {same}")
print(f"dask's slices equal vantrics.fbp's, bit for bit: "
      f"{computed.tobytes() == vantrics.fbp(vantrics.project(stack, theta), theta, filter='hann').tobytes()}")
print(f"largest difference between the tool's and Dask's slices: {np.abs(slices - computed).max():.2e}")

figure, axes = plt.subplots(1, 3, figsize=(11, 3.8))
axes[0].imshow(stack[4], cmap="gray", vmin=0, vmax=1)
axes[0].set_title("slice 4 of the stack", fontsize=10)
axes[1].imshow(slices[4], cmap="gray", vmin=0, vmax=1)
axes[1].set_title("through the tools", fontsize=10)
axes[2].imshow(computed[4], cmap="gray", vmin=0, vmax=1)
axes[2].set_title("through Dask", fontsize=10)
for axis in axes:
    axis.axis("off")
figure.tight_layout()
figure.savefig(output / "stack.png", dpi=90)
if not same:
    raise SystemExit("the tool's sinograms differ from vantrics.project's")
