"""The fan-beam geometry of docs/geometry-general.rst, drawn from its definition: the volume with
its own pixel size and offset, the rotation axis, the source, the central ray d and the detector
direction e at one angle, the flat detector with its bins and the arc through its centre, the
ray of one bin and the fan's half opening; beside it the fan-beam sinogram of a phantom on that
geometry, made by the package.

    python3 docs/figures/geometry_general.py OUTPUT_FOLDER      writes geometry-general.png there
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import vantrics  # noqa: E402

COLUMNS, ROWS = 8, 6
PIXEL = 1.0
OFFSET = (0.5, -0.5)
BINS, BIN_WIDTH = 12, 1.5
SOURCE_TO_AXIS, AXIS_TO_DETECTOR = 11.0, 7.0
THETA = 25.0
BIN = 9


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    figure, (axes, right) = plt.subplots(1, 2, figsize=(12.0, 6.2), gridspec_kw={"width_ratios": [1.35, 1]})
    # Pixels: centre of (r, k) at x = (k - C // 2) * ps + ox, y = (r - R // 2) * ps + oy, y downwards.
    for r in range(ROWS):
        for k in range(COLUMNS):
            x = (k - COLUMNS // 2) * PIXEL + OFFSET[0]
            y = (r - ROWS // 2) * PIXEL + OFFSET[1]
            axes.add_patch(plt.Rectangle((x - PIXEL / 2, y - PIXEL / 2), PIXEL, PIXEL, fill=False, color="0.75",
                                         lw=0.8))
    axes.plot(*OFFSET, "s", color="0.4", ms=5)
    axes.annotate("pixel (R//2, C//2)\nat the offset", OFFSET, (OFFSET[0] + 2.2, OFFSET[1] + 4.6), fontsize=8,
                  color="0.35", arrowprops={"arrowstyle": "->", "color": "0.5"})
    axes.plot(0, 0, "o", color="crimson", ms=7, zorder=5)
    axes.annotate("rotation axis", (0, 0), (-6.5, -4.2), fontsize=9, color="crimson",
                  arrowprops={"arrowstyle": "->", "color": "crimson"})
    axes.annotate("", (2.0, 0), (0, 0), arrowprops={"arrowstyle": "->", "lw": 1.2})
    axes.annotate("", (0, 2.0), (0, 0), arrowprops={"arrowstyle": "->", "lw": 1.2})
    axes.text(2.1, 0.1, "x", fontsize=10)
    axes.text(0.1, 2.3, "y", fontsize=10)

    t = np.deg2rad(THETA)
    e = np.array([np.cos(t), np.sin(t)])
    d = np.array([-np.sin(t), np.cos(t)])
    source = -SOURCE_TO_AXIS * d
    radius = SOURCE_TO_AXIS + AXIS_TO_DETECTOR
    axes.plot(*source, "*", color="darkorange", ms=16, zorder=6)
    axes.text(*(source + [0.4, -0.6]), "source S = -SOD d", color="darkorange", fontsize=10)
    axes.annotate("", tuple(2.5 * d), (0, 0), arrowprops={"arrowstyle": "->", "lw": 2, "color": "tab:blue"})
    axes.text(*(2.6 * d + [-4.2, 0.9]), "d = (-sin θ, cos θ)", color="tab:blue", fontsize=9)
    axes.annotate("", tuple(2.5 * e), (0, 0), arrowprops={"arrowstyle": "->", "lw": 2, "color": "tab:purple"})
    axes.text(*(2.6 * e + [0.0, -0.5]), "e = (cos θ, sin θ)", color="tab:purple", fontsize=9)

    # The flat detector: the line ODD d + u e, bin b at u = (b - BINS // 2 - axis offset) * width.
    for b in range(BINS):
        u = (b - BINS // 2) * BIN_WIDTH
        centre = AXIS_TO_DETECTOR * d + u * e
        ends = [centre - 0.5 * BIN_WIDTH * e, centre + 0.5 * BIN_WIDTH * e]
        axes.plot(*zip(*ends), color="tab:green", lw=6 if b == BIN else 4, solid_capstyle="butt",
                  alpha=1.0 if b == BIN else 0.55)
        axes.text(*(centre + 0.7 * d), str(b), color="tab:green", ha="center", va="center", fontsize=7)
    axes.text(*(AXIS_TO_DETECTOR * d + (BINS // 2 + 1.2) * BIN_WIDTH * e + 0.4 * d), "flat detector",
              color="tab:green", fontsize=9)
    # The arc detector: the circle of radius SOD + ODD about the source, through the same centre.
    half = geometry_half_angle()
    angles = np.linspace(-half, half, 80)
    arc = source[:, None] + radius * (np.cos(angles) * d[:, None] + np.sin(angles) * e[:, None])
    axes.plot(*arc, "--", color="tab:olive", lw=1.2)
    axes.text(*(arc[:, 0] + [-2.2, 0.6]), "arc detector", color="tab:olive", fontsize=9)

    # The ray of bin BIN: from the source through the bin's centre; the central ray; the fan's edges.
    target = AXIS_TO_DETECTOR * d + (BIN - BINS // 2) * BIN_WIDTH * e
    axes.plot(*zip(source, target), color="tab:green", lw=1.5)
    axes.plot(*zip(source, AXIS_TO_DETECTOR * d), color="tab:blue", lw=0.8, ls=":")
    for edge in (-(BINS // 2) - 0.5, BINS - 1 - BINS // 2 + 0.5):
        point = AXIS_TO_DETECTOR * d + edge * BIN_WIDTH * e
        axes.plot(*zip(source, point), color="darkorange", lw=0.7, ls="--")
    axes.text(*(source + 5.0 * d + [0.6, 0.0]), "half opening γ", color="darkorange", fontsize=9)
    axes.text(*(0.5 * (source) + [-3.4, 0.0]), "SOD", color="tab:blue", fontsize=9)
    axes.text(*(0.5 * AXIS_TO_DETECTOR * d + [-1.4, 0.2]), "ODD", color="tab:blue", fontsize=9)
    axes.set_aspect("equal")
    axes.invert_yaxis()
    axes.set_xlim(-12, 12)
    axes.set_ylim(10, -13)
    axes.set_title(f"Fan beam at θ = {THETA:g}°: {COLUMNS} x {ROWS} pixels, {BINS} bins")
    axes.axis("off")

    # A phantom's fan-beam sinogram over a full turn, on a flat detector wider than the volume.
    geometry = vantrics.Geometry.fan((128, 128), np.arange(360.0), 256.0, 128.0, bins=224, bin_width=1.5)
    sinogram = vantrics.project(vantrics.shepp_logan(128), geometry=geometry)
    right.imshow(sinogram, cmap="gray", aspect="auto", extent=(-0.5, 223.5, 359.5, -0.5))
    right.set_xlabel("bin")
    right.set_ylabel("angle (degrees)")
    right.set_title("Fan-beam sinogram of a 128 x 128 phantom\n(SOD 256, ODD 128, 224 bins of 1.5)")
    figure.tight_layout()
    figure.savefig(output / "geometry-general.png", dpi=110)
    print(f"fan half opening of the figure's detector: {np.rad2deg(geometry_half_angle()):.2f} degrees")


def geometry_half_angle():
    geometry = vantrics.Geometry.fan((ROWS, COLUMNS), [THETA], SOURCE_TO_AXIS, AXIS_TO_DETECTOR, bins=BINS,
                                     bin_width=BIN_WIDTH, pixel_size=PIXEL, offset=OFFSET)
    return geometry.fan_half_angle


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
