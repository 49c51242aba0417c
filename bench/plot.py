#!/usr/bin/env python3
"""Draws what findmax_bench --csv wrote: ns per element and share of the
read limit against array size, one line for each FindMax fold, each
instruction set's read limit and each plain loop, with the data caches
marked.  Several CSVs (an x86 and an x64 run, say) go on the same axes.

    plot.py findmax.csv [more.csv ...] --out findmax [--shape NAME]
            [--l1 32K --l2 512K --l3 32M] [--legend FILE]

Writes findmax.png and findmax.svg, and prints the legend's labels, one
a line (to FILE too with --legend).  Needs only matplotlib, and draws
with its Agg backend, without a display.
"""
import argparse
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SIZES = [1 << k for k in range(24)]  # 1 to 8 Mi elements


def byte_count(text):
    """32768, 32K, 32KiB, 8M: a size in bytes."""
    text = text.strip().upper().removesuffix("IB").removesuffix("B")
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:], 1)
    return int(float(text.rstrip("KMG")) * scale)


def read_run(path):
    """The figures of one CSV, and its comment lines' cache sizes and architecture."""
    caches, arch, rows = {}, None, []
    with open(path, newline="") as f:
        lines = []
        for line in f:
            if line.startswith("#"):
                words = line[1:].split()
                if len(words) == 3 and words[0] == "cache" and int(words[2]) > 0:
                    caches[words[1]] = int(words[2])
            else:
                lines.append(line)
    for row in csv.DictReader(lines):
        arch = row["arch"]
        rows.append(row)
    return rows, caches, arch


def size_label(n):
    return f"{n >> 20} Mi" if n >= 1 << 20 else f"{n >> 10} Ki" if n >= 1 << 10 else str(n)


# A colour for each routine, the same in every run, so that the runs of
# several CSVs differ only by their markers.
COLOURS = {"FindMax": "tab:blue", "FindMax, SSE2 fold": "tab:cyan", "plain x87 loop": "tab:brown",
           "plain SSE2 loop": "tab:green", "read limit, SSE2": "tab:red", "read limit, AVX2": "tab:purple"}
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
    parser.add_argument("--out", default="findmax", help="file name without extension")
    parser.add_argument("--shape", default="uniform in [-1, 1)")
    parser.add_argument("--l1", type=byte_count, help="L1 data cache in bytes (K and M allowed)")
    parser.add_argument("--l2", type=byte_count)
    parser.add_argument("--l3", type=byte_count)
    parser.add_argument("--legend", help="also write the legend's labels to this file")
    args = parser.parse_args()

    runs = [(path, *read_run(path)) for path in args.csv]
    archs = [arch for _, _, _, arch in runs]
    caches = {}
    for _, _, run_caches, _ in runs:
        for level, size in run_caches.items():
            caches.setdefault(level, size)
    for level, size in (("L1", args.l1), ("L2", args.l2), ("L3", args.l3)):
        if size:
            caches[level] = size

    fig, (time_ax, share_ax) = plt.subplots(2, 1, figsize=(10, 9), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
    for run, (path, rows, _, arch) in enumerate(runs):
        # The architecture tells runs apart; the file name, runs of one architecture.
        tag = f" ({arch})" if len(set(archs)) > 1 else ""
        if archs.count(arch) > 1:
            tag = f" ({arch}, {os.path.basename(path)})"
        curves = {}
        for row in rows:
            if row["statistic"] != "median" or row["shape"] != args.shape:
                continue
            routine = row["routine"]
            if not (routine.startswith(("FindMax", "read limit, ", "plain "))):
                continue
            share = float(row["share_of_limit"]) * 100 if row["share_of_limit"] else None
            curves.setdefault(routine, []).append((int(row["size"]), float(row["ns_per_element"]), share))
        for routine, points in curves.items():
            points.sort()
            label = routine + tag
            time_ax.plot([p[0] for p in points], [p[1] for p in points], label=label, **style(routine, run))
            share_ax.plot([p[0] for p in points], [p[2] for p in points], label=label, **style(routine, run))
    if not time_ax.lines:
        sys.exit(f"plot.py: no figures for the shape {args.shape!r} in {', '.join(args.csv)}")

    for ax in (time_ax, share_ax):
        ax.set_xscale("log", base=2)
        ax.set_xlim(SIZES[0], SIZES[-1])
        ax.grid(True, which="major", alpha=0.3)
        for level, size in sorted(caches.items()):
            elements = size / 8
            ax.axvline(elements, color="grey", linewidth=0.8)
            if ax is time_ax:
                ax.annotate(f"{level} {size_label(size)}B", (elements, 1), xycoords=("data", "axes fraction"),
                            xytext=(-3, -12), textcoords="offset points", ha="right", fontsize=8, color="dimgrey")
    time_ax.set_yscale("log")
    time_ax.set_ylabel("ns per element")
    time_ax.set_title(f"FindMax@8 against the read limit and the plain loops, {args.shape}")
    share_ax.set_ylabel("share of the read limit (%)")
    share_ax.axhline(100, color="black", linewidth=0.6)
    share_ax.set_xlabel("array size in elements (doubles); the lines mark the data caches")
    share_ax.set_xticks(SIZES[::2] + [SIZES[-1]])
    share_ax.set_xticklabels([size_label(n) for n in SIZES[::2] + [SIZES[-1]]])
    # Beside the panels, where it hides no line.
    legend = time_ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
    fig.tight_layout()
    for ext in ("png", "svg"):
        fig.savefig(f"{args.out}.{ext}", dpi=110, bbox_inches="tight")

    print(f"plot.py: wrote {args.out}.png and {args.out}.svg", file=sys.stderr)
    labels = [text.get_text() for text in legend.get_texts()]
    print("\n".join(labels))
    if args.legend:
        with open(args.legend, "w") as f:
            f.write("\n".join(labels) + "\n")


if __name__ == "__main__":
    main()
