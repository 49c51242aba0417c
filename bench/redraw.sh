#!/bin/sh
# The tables of docs/performance.md and README.md, and docs/findmax.png,
# from the CSVs of the benchmark's last runs in docs/performance/.  Run
# from the repository's top folder; docs/performance.md quotes the
# commands between the markers.
set -e
# docs:redraw
python3 bench/report.py
python3 bench/plot.py docs/performance/x86.csv docs/performance/x64.csv --out docs/findmax.png
# docs:end
