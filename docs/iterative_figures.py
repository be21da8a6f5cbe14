#!/usr/bin/python3
"""The side-by-side pictures of docs/iterative.rst from the slices vantrics_iterative_accuracy
writes with --folder: the exact phantom, SIRT and CGLS at their best iteration, FISTA-TV and
PDHG-TV, for one case (few-view by default), on one grey scale.

    build/default/bin/vantrics_iterative_accuracy --case few-view --tv 4 --tv-iterations 300 --folder DIR
    /usr/bin/python3 docs/iterative_figures.py DIR [--case few-view] [--tv 4.00] [--output docs/images/iterative_few_view.png]
"""
import argparse
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--case", default="few-view")
    parser.add_argument("--tv", default="4.00")
    parser.add_argument("--output", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "images", "iterative_few_view.png"))
    args = parser.parse_args()
    truth = np.load(os.path.join(args.folder, "truth.npy"))
    panels = [("exact", truth)]
    for label, name in [("SIRT, best", "sirt"), ("CGLS, best", "cgls"),
                        (f"FISTA-TV, tv {float(args.tv):g}", f"fista-tv_{args.tv}"),
                        (f"PDHG-TV, tv {float(args.tv):g}", f"pdhg-tv_{args.tv}")]:
        panels.append((label, np.load(os.path.join(args.folder, f"{args.case}_{name}.npy"))))
    figure, axes = plt.subplots(1, len(panels), figsize=(3 * len(panels), 3.3))
    for axis, (label, image) in zip(axes, panels):
        # The modified phantom's soft tissue lies between 0.1 and 0.4: a window that shows it.
        axis.imshow(image, cmap="gray", vmin=0.1, vmax=0.4, interpolation="nearest")
        axis.set_title(label, fontsize=10)
        axis.axis("off")
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)


if __name__ == "__main__":
    main()
