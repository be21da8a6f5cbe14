#!/usr/bin/python3
"""Runs the benchmarks and writes what they measured: the page docs/performance.rst, its plots
in docs/images/performance/, and the summary table between the performance marks of README.md.
Nothing there is edited by hand; run this again to bring them up to date.

    cmake --preset default && cmake --build --preset default
    PYTHONPATH=build/default/python /usr/bin/python3 bench/report.py

Options: --build FOLDER (default build/default), the build whose benchmark programs and Python
package run; --output FOLDER, where the page and its plots go instead of docs/ (README.md is
then left alone); --quick, few repetitions and small sizes, to check that the script works (its
figures mean little).

What runs, each a median of repeated runs:
* bench/projection_bench.cpp (vantrics_bench): one slice on one thread, the path this
  processor gets, forward and back, nearest and linear, at three sizes;
* bench/reconstruction_bench.cpp (vantrics_reconstruction_bench): FBP and one SIRT and CGLS
  iteration on one thread, at the same sizes;
* bench/parallel_bench.cpp (vantrics_parallel_bench): one slice over 1, 2, 4, 8 and every
  thread this process may use, through the parallel layer;
* bench/python_vs_skimage.py: the Python package beside scikit-image's radon and iradon, one
  slice on one thread and a stack on every thread, side by side in one run.
"""
import argparse
import json
import os
import pathlib
import platform
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
README_BEGIN = "<!-- performance: begin (written by bench/report.py) -->"
README_END = "<!-- performance: end -->"


def load():
    return open("/proc/loadavg").read().split()[0]


def processor():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or platform.machine()


def google_benchmark(program, pattern, repetitions, min_time):
    """{name: median real time in milliseconds} of the benchmarks of `program` matching `pattern`."""
    command = [str(program), f"--benchmark_filter={pattern}", "--benchmark_format=json",
               f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
               f"--benchmark_min_time={min_time}"]
    print("+", " ".join(command), flush=True)
    run = subprocess.run(command, capture_output=True, text=True, check=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            times[entry["run_name"]] = entry["real_time"] * scale[entry["time_unit"]]
    return times


def sizes_table(projection, reconstruction, quick):
    """Rows (operation, {W: ms}) for one slice on one thread."""
    sizes = [(256, 180), (512, 360)] + ([] if quick else [(1024, 720)])
    rows = []
    for label, name in [("forward, nearest", "nearest/dispatched"), ("forward, linear", "linear/dispatched"),
                        ("back, nearest", "nearest_back/dispatched"), ("back, linear", "linear_back/dispatched")]:
        rows.append((label, {w: projection.get(f"{name}/W:{w}/angles:{a}") for w, a in sizes}))
    for label, name in [("FBP, ramp", "fbp/ramlak"), ("FBP, Hann", "fbp/hann"),
                        ("SIRT, one iteration", "oneIteration<vantrics::Sirt>"),
                        ("CGLS, one iteration", "oneIteration<vantrics::Cgls>")]:
        suffix = "/manual_time" if name.startswith("oneIteration") else ""
        rows.append((label, {w: reconstruction.get(f"{name}/{w}/{a}{suffix}") for w, a in sizes}))
    return sizes, rows


def threads_table(parallel):
    """Rows (operation, {threads: ms})."""
    rows = []
    for label, name in [("forward, linear", "forwardLinear"), ("forward, nearest", "forwardNearest"),
                        ("back, linear", "backLinear"), ("back, nearest", "backNearest")]:
        counts = {}
        for run_name, ms in parallel.items():
            match = re.fullmatch(rf"{name}/(\d+)(/real_time)?", run_name)
            if match:
                counts[int(match.group(1))] = ms
        rows.append((label, dict(sorted(counts.items()))))
    return rows


def rst_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    rule = "  ".join("=" * width for width in widths)
    line = lambda cells: "  ".join(str(cell).ljust(width) for cell, width in zip(cells, widths)).rstrip()
    return "\n".join([rule, line(header), rule, *(line(row) for row in rows), rule])


def milliseconds(value):
    if value is None:
        return "–"
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}" if value >= 1 else f"{value:.3f}"


def plot_sizes(sizes, rows, path):
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(6.4, 4.2))
    widths = [w for w, _ in sizes]
    for label, times in rows:
        axes.plot(widths, [times[w] for w in widths], marker="o", label=label)
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    axes.set_xticks(widths, [f"{w}\n{a} angles" for w, a in sizes])
    axes.set_xlabel("slice width W")
    axes.set_ylabel("time per slice, one thread (ms)")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8, ncol=2)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def plot_threads(rows, path):
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(6.4, 4.2))
    most = 1
    for label, times in rows:
        if 1 not in times:
            continue
        counts = list(times)
        most = max(most, *counts)
        axes.plot(counts, [times[1] / times[n] for n in counts], marker="o", label=label)
    axes.plot([1, most], [1, most], color="grey", linestyle=":", label="ideal")
    axes.set_xlabel("threads")
    axes.set_ylabel("speed-up over one thread")
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def plot_skimage(results, path):
    import matplotlib.pyplot as plt
    import numpy as np
    figure, panels = plt.subplots(1, 2, figsize=(8, 3.8))
    for panel, case, title in [(panels[0], "slice", "one slice, one thread"),
                               (panels[1], "stack", "a stack, every thread")]:
        chosen = [row for row in results if row[0] == case]
        names = [row[1].split("(")[0] for row in chosen]
        positions = np.arange(len(chosen))
        panel.bar(positions - 0.2, [row[3] * 1e3 for row in chosen], 0.4, label="vantrics")
        panel.bar(positions + 0.2, [row[4] * 1e3 for row in chosen], 0.4, label="scikit-image")
        panel.set_xticks(positions, names)
        panel.set_yscale("log")
        panel.set_title(title, fontsize=10)
        panel.set_ylabel("time (ms)")
        panel.grid(True, axis="y", which="both", alpha=0.3)
    panels[0].legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def skimage_rows(results):
    rows = []
    for case, ours, theirs, mine, other in results:
        rows.append([case, f"``vantrics.{ours}``", f"``{theirs}``", milliseconds(mine * 1e3),
                     milliseconds(other * 1e3), f"{other / mine:.0f}×"])
    return rows


def readme_section(results, setting, command):
    lines = ["| Operation | vantrics (ms) | scikit-image (ms) | Faster by |", "|---|---:|---:|---:|"]
    for case, ours, theirs, mine, other in results:
        where = "one slice, one thread" if case == "slice" else "a stack, every thread"
        lines.append(f"| `{ours.split('(')[0]}` ({where}) | {milliseconds(mine * 1e3)} | "
                     f"{milliseconds(other * 1e3)} | {other / mine:.0f}× |")
    return "\n".join([README_BEGIN, "", f"{setting}; medians, measured side by side by `{command}`.", "",
                      *lines, "",
                      "![vantrics against scikit-image, one slice and a stack](docs/images/performance/skimage.png)",
                      "", README_END])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "default"))
    parser.add_argument("--output")
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()

    build = pathlib.Path(options.build)
    output = pathlib.Path(options.output) if options.output else ROOT / "docs"
    pictures = output / "images" / "performance"
    pictures.mkdir(parents=True, exist_ok=True)
    repetitions, min_time = (2, "0.01") if options.quick else (5, "0.2")
    sys.path.insert(0, str(ROOT / "bench"))
    import python_vs_skimage

    load_before = load()
    size_filter = "(256|512)" if options.quick else "(256|512|1024)"
    projection = google_benchmark(build / "bin" / "vantrics_bench",
                                  rf"^(nearest|linear|nearest_back|linear_back)/dispatched/W:{size_filter}/",
                                  repetitions, min_time)
    reconstruction = google_benchmark(build / "bin" / "vantrics_reconstruction_bench",
                                      rf"^(fbp/(ramlak|hann)|oneIteration<vantrics::(Sirt|Cgls)>)/{size_filter}/",
                                      repetitions, min_time)
    parallel = google_benchmark(build / "bin" / "vantrics_parallel_bench",
                                r"^(forwardLinear|forwardNearest|backLinear|backNearest)/", repetitions, min_time)
    width, angles, count = (128, 90, 4) if options.quick else (512, 360, 30)
    skimage = python_vs_skimage.measure(width, angles, count)
    load_after = load()

    sizes, size_rows = sizes_table(projection, reconstruction, options.quick)
    thread_rows = threads_table(parallel)
    plot_sizes(sizes, size_rows, pictures / "sizes.png")
    plot_threads(thread_rows, pictures / "threads.png")
    plot_skimage(skimage, pictures / "skimage.png")

    processors = len(os.sched_getaffinity(0))
    setting = (f"{processor()}, {processors} processors for this process, load average {load_before} "
               f"before and {load_after} after the run")
    command = "bench/report.py" + (" --quick" if options.quick else "")
    busiest = max(float(load_before), float(load_after))
    if busiest > processors:
        sharing = (f"The machine was oversubscribed by other work (a load average of {busiest:.0f} on "
                   f"{processors} processors), so these figures are what a share of it gave: the "
                   "one-thread times are the least affected, and the speed-ups over threads say more about "
                   "the other work than about the library; the comparisons within one table ran side by side "
                   "and stand. Run the script on a quiet machine for its own figures.")
    else:
        sharing = ("The machine was shared with other work, so single figures can be off by some ten per cent; "
                   "the comparisons within one table ran side by side.")
    most = max(max(times) for _, times in thread_rows if times)
    speedups = [[label] + [f"{times[1] / times[n]:.1f}" if n in times and 1 in times else "–"
                           for n in sorted({n for _, t in thread_rows for n in t})]
                for label, times in thread_rows]
    thread_counts = sorted({n for _, t in thread_rows for n in t})

    page = f"""..
   Written by bench/report.py: run it again rather than editing this page.

Performance
===========

The figures of this page were measured on this machine by one run of

.. code-block:: sh

   cmake --preset default && cmake --build --preset default
   PYTHONPATH=build/default/python /usr/bin/python3 {command}

which runs the Google Benchmark programs of ``bench/`` and ``bench/python_vs_skimage.py``, and
writes this page, its plots and the summary table of the README. Every figure is a median of
repeated runs. Machine: {setting}. {sharing}

Time against size
-----------------

One slice, one thread, on the CPU path this processor gets (``vantrics_bench``'s ``dispatched``
benchmarks; ``vantrics_reconstruction_bench`` for FBP and the iterations). W × W slices at
0.7 W angles; milliseconds per slice.

{rst_table(["operation"] + [f"W = {w}, {a} angles" for w, a in sizes],
           [[label] + [milliseconds(times[w]) for w, _ in sizes] for label, times in size_rows])}

.. image:: images/performance/sizes.png
   :alt: Time per slice against the slice width, log-log

Speed-up against threads
------------------------

One 1024 × 1024 slice at 720 angles (``vantrics_parallel_bench``) through the parallel layer,
which splits one slice over the threads; the result is bit for bit the one thread's. Speed-up is
the one-thread time over the n-thread time; up to {most} threads here.

{rst_table(["operation"] + [f"{n} threads" if n > 1 else "1 thread" for n in thread_counts], speedups)}

.. image:: images/performance/threads.png
   :alt: Speed-up of one slice against the number of threads

Against scikit-image
--------------------

``bench/python_vs_skimage.py``: the Python package beside scikit-image's ``radon`` and
``iradon`` on the same {width} × {width} Shepp–Logan phantom at {angles} angles, converted as
:doc:`geometry` states; scikit-image computes in float64, the package in float32. One slice on
one thread, then a stack of {count} slices on every thread (the package's own threads; for
scikit-image a pool of Python threads, one per processor).

{rst_table(["case", "ours", "scikit-image", "ours (ms)", "scikit-image (ms)", "faster by"], skimage_rows(skimage))}

.. image:: images/performance/skimage.png
   :alt: Times of vantrics and scikit-image side by side
"""
    (output / "performance.rst").write_text(page)
    print(f"wrote {output / 'performance.rst'} and {pictures}")
    if not options.output:
        readme = ROOT / "README.md"
        text = readme.read_text()
        start, end = text.find(README_BEGIN), text.find(README_END)
        if start < 0 or end < 0:
            raise SystemExit("README.md has no performance marks")
        readme.write_text(text[:start] + readme_section(skimage, setting, command) + text[end + len(README_END):])
        print(f"updated {readme}")


if __name__ == "__main__":
    main()
