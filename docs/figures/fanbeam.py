"""Filtered back projection beyond the square slice: the fidelity table and the picture of
docs/fanbeam.rst, from vantrics_fanbeam_accuracy (built with the tests, on the PATH when the
documentation is built): the modified Shepp-Logan phantom reconstructed from its exact analytic
sinograms, parallel, fan beam over a full turn and fan beam over a short scan with Parker's
weights, at the same sampling.

    python3 docs/figures/fanbeam.py OUTPUT_FOLDER      writes fanbeam.png and fidelity.rst there
"""
import pathlib
import re
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

SIZE = 256
ANGLES = 360
PROGRAM = "vantrics_fanbeam_accuracy"


def measure(output, filter_name):
    folder = output / filter_name
    folder.mkdir(parents=True, exist_ok=True)
    command = [PROGRAM, "--size", str(SIZE), "--angles", str(ANGLES), "--filter", filter_name, "--folder", str(folder)]
    run = subprocess.run(command, check=True, capture_output=True, text=True)
    lines = run.stdout.splitlines()
    rows = []
    for line in lines[1:]:
        found = re.match(r"(.+?)\s+views\s+(\d+)\s+circle ([\d.]+)\s+flat ([\d.]+)\s+\(([\d.]+) x parallel\)", line)
        if found:
            rows.append(found.groups())
    return lines[0], rows, folder


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    table = [".. list-table::", "   :header-rows: 1", "", "   * - geometry", "     - views", "     - filter",
             "     - circle", "     - flat region", "     - flat, x parallel"]
    folders = {}
    heading = ""
    for filter_name in ("ram-lak", "hann"):
        heading, rows, folders[filter_name] = measure(output, filter_name)
        for name, views, circle, flat, ratio in rows:
            table += [f"   * - {name}", f"     - {views}", f"     - {filter_name}", f"     - {circle}",
                      f"     - {flat}", f"     - {ratio}"]
    (output / "fidelity.rst").write_text(f"*{heading}*\n\n" + "\n".join(table) + "\n")

    truth = np.load(folders["hann"] / "truth.npy")
    panels = [("exact", truth)]
    for name, file in (("parallel", "parallel.npy"), ("fan, full turn", "fan-full.npy"),
                       ("fan, short scan (Parker)", "fan-short.npy")):
        panels.append((name, np.load(folders["hann"] / file)))
    figure, axes = plt.subplots(2, 4, figsize=(12.0, 6.4))
    for column, (name, image) in enumerate(panels):
        axes[0, column].imshow(image, cmap="gray", vmin=0.0, vmax=0.5)
        axes[0, column].set_title(name, fontsize=10)
        if column == 0:
            axes[1, 0].axis("off")
            axes[1, 0].text(0.5, 0.5, "below: the difference\nfrom the exact image\n(Hann, -0.1 to 0.1)",
                            ha="center", va="center", fontsize=10, transform=axes[1, 0].transAxes)
        else:
            axes[1, column].imshow(image - truth, cmap="RdBu", vmin=-0.1, vmax=0.1)
    for axis in axes.flat:
        axis.set_xticks([])
        axis.set_yticks([])
    figure.suptitle(f"{SIZE} x {SIZE}, the same angular step and bins of one pixel at the axis", fontsize=11)
    figure.tight_layout()
    figure.savefig(output / "fanbeam.png", dpi=90)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
