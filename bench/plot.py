#!/usr/bin/env python3
"""Draws what findmax_bench --csv wrote: ns per element and share of the
widest read against array size, one line for each FindMax build, each
instruction set's read and each plain loop, with the data caches marked.
Several CSVs (an x86 and an x64 run, say) go on the same axes.

    plot.py findmax.csv [more.csv ...] --out findmax [--shape NAME] [--legend FILE]

--out findmax writes findmax.png and findmax.svg; --out findmax.png that
file alone.  Prints the legend's labels, one a line (to FILE too with
--legend).  Needs only matplotlib, and draws with its Agg backend, without
a display.
"""
import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from report import Run, bytes_label  # noqa: E402  (beside this file: the reader of the CSVs)


def size_label(n):
    return f"{n >> 20} Mi" if n >= 1 << 20 else f"{n >> 10} Ki" if n >= 1 << 10 else str(n)


# A colour for each routine, the same in every run, so that the runs of
# several CSVs differ only by their markers.
COLOURS = {"FindMax (shipped)": "tab:blue", "FindMax (SSE2 build)": "tab:cyan", "FindMax (AVX-512 build)": "tab:olive",
           "plain x87 loop": "tab:brown", "plain SSE2 loop": "tab:green", "read limit, SSE2": "tab:red",
           "read limit, AVX2": "tab:purple", "read limit, AVX-512": "tab:pink"}
MARKERS = "os^dv"


def style(routine, run):
    line = {"color": COLOURS.get(routine, "tab:grey"), "marker": MARKERS[run % len(MARKERS)], "markersize": 3}
    if routine.startswith("FindMax"):
        return {**line, "linewidth": 2.2, "linestyle": "-"}
    if routine.startswith("read limit"):
        return {**line, "linewidth": 1.4, "linestyle": "--"}
    return {**line, "linewidth": 1.2, "linestyle": ":"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", nargs="+")
    parser.add_argument("--out", default="findmax", help="file name, without an extension for both PNG and SVG")
    parser.add_argument("--shape", default="uniform in [-1, 1)")
    parser.add_argument("--legend", help="also write the legend's labels to this file")
    args = parser.parse_args()

    runs = [(path, run.rows, run.about) for path in args.csv for run in [Run(path)]]
    archs = [about.get("arch") for _, _, about in runs]
    caches = {}
    for _, _, about in runs:
        for level in ("L1d", "L2", "L3"):
            if int(about.get(f"cache {level}", 0)) > 0:
                caches.setdefault(level, int(about[f"cache {level}"]))

    fig, (time_ax, share_ax) = plt.subplots(2, 1, figsize=(10, 9), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
    sizes = set()
    for run, (path, rows, about) in enumerate(runs):
        arch = about.get("arch")
        # The architecture tells runs apart; the file name, runs of one architecture.
        tag = f" ({arch})" if len(set(archs)) > 1 else ""
        if archs.count(arch) > 1:
            tag = f" ({arch}, {os.path.basename(path)})"
        curves = {}
        for row in rows:
            if row["table"] != "size" or row["shape"] != args.shape:
                continue
            routine = row["routine"]
            if not routine.startswith(("FindMax", "read limit, ", "plain ")):
                continue
            size = int(row["size"])
            sizes.add(size)
            curves.setdefault(routine, []).append((size, float(row["ns_per_element"]),
                                                   float(row["share_of_widest_read"]) * 100))
        for routine, points in curves.items():
            points.sort()
            label = routine + tag
            time_ax.plot([p[0] for p in points], [p[1] for p in points], label=label, **style(routine, run))
            share_ax.plot([p[0] for p in points], [p[2] for p in points], label=label, **style(routine, run))
    if not time_ax.lines:
        sys.exit(f"plot.py: no figures for the shape {args.shape!r} in {', '.join(args.csv)}")

    where = [f"{about.get('arch')}: {about.get('processor')}, {about.get('system')}, {about.get('date')}" for _, _, about in runs]
    powers = [n for n in sorted(sizes) if n & (n - 1) == 0]
    for ax in (time_ax, share_ax):
        ax.set_xscale("log", base=2)
        ax.set_xlim(min(sizes), max(sizes))
        ax.grid(True, which="major", alpha=0.3)
        for level, size in sorted(caches.items()):
            elements = size / 8
            ax.axvline(elements, color="grey", linewidth=0.8)
            if ax is time_ax:
                ax.annotate(f"{level} {bytes_label(size)}", (elements, 1), xycoords=("data", "axes fraction"),
                            xytext=(-3, -12), textcoords="offset points", ha="right", fontsize=8, color="dimgrey")
    time_ax.set_yscale("log")
    time_ax.set_ylabel("ns per element")
    time_ax.set_title(f"FindMax against the reads and the plain loops, {args.shape}\n" + "; ".join(where), fontsize=10)
    share_ax.set_ylabel("share of the widest read (%)")
    share_ax.axhline(100, color="black", linewidth=0.6)
    share_ax.set_xlabel("array size in elements (doubles); the lines mark the data caches")
    ticks = powers[::2] + ([powers[-1]] if len(powers) % 2 == 0 else [])
    share_ax.set_xticks(ticks)
    share_ax.set_xticklabels([size_label(n) for n in ticks])
    # Beside the panels, where it hides no line.
    legend = time_ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
    fig.tight_layout()
    ext = os.path.splitext(args.out)[1]
    outputs = [args.out] if ext in (".png", ".svg") else [f"{args.out}.png", f"{args.out}.svg"]
    for out in outputs:
        fig.savefig(out, dpi=110, bbox_inches="tight")

    print(f"plot.py: wrote {' and '.join(outputs)}", file=sys.stderr)
    labels = [text.get_text() for text in legend.get_texts()]
    print("\n".join(labels))
    if args.legend:
        with open(args.legend, "w") as f:
            f.write("\n".join(labels) + "\n")


if __name__ == "__main__":
    main()
