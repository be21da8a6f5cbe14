"""The geometry of a slice and its sinogram, drawn: pixels, the centre of rotation, the
detector at one angle with its bins, the direction the angle turns and the ray of one bin.

    python3 docs/figures/geometry.py OUTPUT_FOLDER      writes geometry.png there
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

W = 8
THETA = 30.0
BIN = 6


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    c = W // 2
    figure, axes = plt.subplots(figsize=(7.0, 6.4))
    # Pixels, drawn at their centres: pixel (r, k) at x = k - W // 2, y = r - W // 2, y down.
    for r in range(W):
        for k in range(W):
            axes.add_patch(plt.Rectangle((k - c - 0.5, r - c - 0.5), 1, 1, fill=False, color="0.8", lw=0.8))
    for k in range(W):
        axes.text(k - c, -c - 0.9, str(k), ha="center", va="center", fontsize=8, color="0.4")
        axes.text(-c - 0.95, k - c, str(k), ha="center", va="center", fontsize=8, color="0.4")
    axes.text(0, -c - 1.5, "column k", ha="center", fontsize=9, color="0.3")
    axes.text(-c - 1.6, 0, "row r", va="center", rotation=90, fontsize=9, color="0.3")
    axes.plot(0, 0, "o", color="crimson", ms=7, zorder=5)
    axes.annotate("centre of rotation\npixel (W//2, W//2)", (0, 0), (-3.3, 2.2), fontsize=9, color="crimson",
                  arrowprops={"arrowstyle": "->", "color": "crimson"})
    # Axes of the coordinates: x right, y down.
    axes.annotate("", (2.4, 0), (0, 0), arrowprops={"arrowstyle": "->", "lw": 1.5})
    axes.annotate("", (0, 2.4), (0, 0), arrowprops={"arrowstyle": "->", "lw": 1.5})
    axes.text(2.55, 0.1, "x", fontsize=11)
    axes.text(0.12, 2.65, "y", fontsize=11)

    theta = np.deg2rad(THETA)
    normal = np.array([np.cos(theta), np.sin(theta)])
    along = np.array([-np.sin(theta), np.cos(theta)])
    # The detector direction at theta, and the turn from +x as theta grows (clockwise here).
    axes.annotate("", tuple(3.3 * normal), (0, 0), arrowprops={"arrowstyle": "->", "lw": 2, "color": "tab:blue"})
    arc = np.linspace(0, theta, 30)
    axes.plot(1.6 * np.cos(arc), 1.6 * np.sin(arc), color="tab:blue", lw=1)
    axes.text(1.75 * np.cos(theta / 2), 1.75 * np.sin(theta / 2) + 0.05, "θ", color="tab:blue", fontsize=12)
    axes.text(*(3.4 * normal + [0.05, 0.25]), "(cos θ, sin θ)", color="tab:blue", fontsize=9)

    # The detector: a line beyond the slice, perpendicular to the rays, with its W bins.
    offset = 7.2
    for b in range(W):
        s = b - c
        centre = s * normal + offset * along
        ends = [centre - 0.5 * normal, centre + 0.5 * normal]
        axes.plot(*zip(*ends), color="tab:green", lw=5 if b == BIN else 3, solid_capstyle="butt",
                  alpha=1.0 if b == BIN else 0.6)
        axes.text(*(centre + 0.55 * along), str(b), color="tab:green", ha="center", va="center", fontsize=8)
    axes.text(*((offset + 1.3) * along), "detector: bin b at b − W//2 from the centre", color="tab:green",
              fontsize=9, rotation=-THETA, ha="center", va="center")
    # The ray of one bin: x cos θ + y sin θ = b - W//2.
    s = BIN - c
    ray = [s * normal - 6.0 * along, s * normal + offset * along]
    axes.plot(*zip(*ray), color="darkorange", lw=1.8)
    axes.text(*(s * normal - 5.6 * along + [0.2, 0]), f"ray of bin {BIN}:\nx cos θ + y sin θ = {BIN} − W//2",
              color="darkorange", fontsize=9)

    axes.set_xlim(-c - 4.5, c + 6.5)
    axes.set_ylim(c + 5.6, -c - 2.0)  # y grows downwards, as in a picture
    axes.set_aspect("equal")
    axes.axis("off")
    axes.set_title(f"W = {W}, θ = {THETA:g}°: sinogram[i, b] is bin b at the i-th angle", fontsize=10)
    figure.tight_layout()
    figure.savefig(output / "geometry.png", dpi=110)
    print(f"wrote {output / 'geometry.png'}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "."))
