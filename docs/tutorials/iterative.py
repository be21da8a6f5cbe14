"""SIRT and CGLS: how the residual ||b - A x_k|| and the error against the phantom move with
the iterations, on a noisy sinogram. CGLS falls faster and then fits the noise.

    python3 iterative.py OUTPUT_FOLDER
"""
import pathlib
import sys

import matplotlib.pyplot as plt
import numpy as np

import vantrics

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

image = vantrics.shepp_logan(128)
theta = np.linspace(0.0, 180.0, 90, endpoint=False)
sinogram = vantrics.project(image, theta)
sinogram += np.random.default_rng(0).normal(0.0, 0.02 * sinogram.max(), sinogram.shape).astype(np.float32)

iterations = 100
results = {}
for name, run in [("SIRT", vantrics.sirt), ("CGLS", vantrics.cgls)]:
    slice_ = np.zeros_like(image)
    errors = []

    def after(iteration, residual, slice_=slice_, errors=errors):
        # `out` holds the iteration's slice while the callback runs.
        errors.append(float(np.sqrt(np.mean((slice_ - image) ** 2))))

    _, residuals = run(sinogram, theta, iterations, out=slice_, return_residuals=True, callback=after)
    results[name] = (slice_.copy(), residuals, errors)
    best = int(np.argmin(errors)) + 1
    print(f"{name}: residual {residuals[0]:.1f} -> {residuals[-1]:.2f}; error smallest at iteration {best} "
          f"({min(errors):.4f}), {errors[-1]:.4f} after {iterations}")

figure, axes = plt.subplots(1, 4, figsize=(15, 3.6))
for name, (slice_, residuals, errors) in results.items():
    axes[0].semilogy(np.arange(len(residuals)), residuals, label=name)
    axes[1].plot(np.arange(1, len(errors) + 1), errors, label=name)
axes[0].set_title("residual ||b − A x_k||", fontsize=10)
axes[1].set_title("RMS error against the phantom", fontsize=10)
for axis in axes[:2]:
    axis.set_xlabel("iteration")
    axis.legend()
    axis.grid(True, alpha=0.3)
for axis, name in zip(axes[2:], results):
    axis.imshow(results[name][0], cmap="gray", vmin=0.0, vmax=1.0)
    axis.set_title(f"{name} after {iterations} iterations", fontsize=10)
    axis.axis("off")
figure.tight_layout()
figure.savefig(output / "convergence.png", dpi=90)
