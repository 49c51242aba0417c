#!/usr/bin/env python3
"""Draws what findmax_bench --csv wrote: ns per element and share of the
widest read against array size, one line for each FindMax build, each
instruction set's read and each plain loop, with the data caches marked.
Several CSVs (an x86 and an x64 run, say) go side by side, a column each.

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


# A colour for each routine, the same in every run.
COLOURS = {"FindMax (shipped)": "tab:blue", "FindMax (SSE2 build)": "tab:cyan", "FindMax (AVX-512 build)": "tab:olive",
           "plain x87 loop": "tab:brown", "plain SSE2 loop": "tab:green", "read limit, SSE2": "tab:red",
           "read limit, AVX2": "tab:purple", "read limit, AVX-512": "tab:pink"}


def style(routine):
    line = {"color": COLOURS.get(routine, "tab:grey"), "marker": "o", "markersize": 3}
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
    # One column for each run, its time above its share; the rows share
    # their scales, so that the runs compare at a glance.
    fig, axes = plt.subplots(2, len(runs), figsize=(7 * len(runs), 9), sharex=True, sharey="row", squeeze=False,
                             gridspec_kw={"height_ratios": [3, 2]})
    handles = {}
    for column, (path, rows, about) in enumerate(runs):
        time_ax, share_ax = axes[0][column], axes[1][column]
        curves, sizes = {}, set()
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
        if not curves:
            sys.exit(f"plot.py: no figures for the shape {args.shape!r} in {path}")
        for routine, points in curves.items():
            points.sort()
            (handles[routine],) = time_ax.plot([p[0] for p in points], [p[1] for p in points], label=routine,
                                               **style(routine))
            share_ax.plot([p[0] for p in points], [p[2] for p in points], label=routine, **style(routine))
        powers = [n for n in sorted(sizes) if n & (n - 1) == 0]
        for ax in (time_ax, share_ax):
            ax.set_xscale("log", base=2)
            ax.set_xlim(min(sizes), max(sizes))
            ax.grid(True, which="major", alpha=0.3)
            for level in ("L1d", "L2", "L3"):
                size = int(about.get(f"cache {level}", 0))
                if size <= 0:
                    continue
                ax.axvline(size / 8, color="grey", linewidth=0.8)
                if ax is time_ax:
                    ax.annotate(f"{level} {bytes_label(size)}", (size / 8, 1), xycoords=("data", "axes fraction"),
                                xytext=(-3, -12), textcoords="offset points", ha="right", fontsize=8, color="dimgrey")
        time_ax.set_yscale("log")
        time_ax.set_title(f"{about.get('arch')}: {about.get('processor')}\n{about.get('system')}, {about.get('date')}",
                          fontsize=9)
        share_ax.axhline(100, color="black", linewidth=0.6)
        share_ax.set_xlabel("array size in elements (doubles)")
        ticks = powers[::2] + ([powers[-1]] if len(powers) % 2 == 0 else [])
        share_ax.set_xticks(ticks)
        share_ax.set_xticklabels([size_label(n) for n in ticks])
    axes[0][0].set_ylabel("ns per element")
    axes[1][0].set_ylabel("share of the widest read (%)")
    fig.suptitle(f"FindMax against the reads and the plain loops, {args.shape}; the grey lines mark the data caches",
                 fontsize=10)
    # Beside the panels, where it hides no line: each routine once.
    legend = axes[0][-1].legend(handles=list(handles.values()), fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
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
