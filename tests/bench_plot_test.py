#!/usr/bin/env python3
"""The benchmark's picture: a short run of findmax_bench writes a CSV,
bench/plot.py draws it, and the image must appear with a line in its
legend for each routine this build and this machine have.  No figure is
checked: timing is not tested.

    bench_plot_test.py BENCH.exe PLOT.py WORKDIR EMULATOR...
"""
import csv
import os
import subprocess
import sys


def pe_machine(path):
    """The machine field of a PE file's header: 0x14C for x86, 0x8664 for x64."""
    with open(path, "rb") as f:
        data = f.read(4096)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    assert data[offset:offset + 4] == b"PE\0\0", f"{path} is not a PE file"
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def cpu_has_avx2():
    with open("/proc/cpuinfo") as f:
        return any(line.startswith("flags") and "avx2" in line.split() for line in f)


def main():
    bench, plot, work, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    csv_path = os.path.join(work, "quick.csv")
    for stale in ("quick.csv", "quick.png", "quick.svg"):
        if os.path.exists(os.path.join(work, stale)):
            os.remove(os.path.join(work, stale))
    subprocess.run(emulator + [bench, "--quick", "--csv", "quick.csv"], cwd=work, check=True, stdout=subprocess.DEVNULL)

    arch = {0x14C: "x86", 0x8664: "x64"}[pe_machine(bench)]
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    findmax_sizes = sorted(int(r["size"]) for r in rows if r["routine"] == "FindMax" and r["statistic"] == "median")
    assert findmax_sizes == [1 << k for k in range(24)], f"FindMax sizes in the CSV: {findmax_sizes}"
    assert {r["arch"] for r in rows} == {arch}, f"architectures in the CSV: {sorted({r['arch'] for r in rows})}"

    out = subprocess.run([sys.executable, plot, csv_path, "--out", os.path.join(work, "quick")],
                         check=True, capture_output=True, text=True).stdout
    with open(os.path.join(work, "quick.png"), "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", "quick.png is not a PNG image"
    with open(os.path.join(work, "quick.svg")) as f:
        assert "<svg" in f.read(), "quick.svg is not an SVG image"

    expected = {"FindMax", "plain SSE2 loop", "read limit, SSE2"}
    if arch == "x86":
        expected.add("plain x87 loop")
    if cpu_has_avx2():
        expected.add("read limit, AVX2")
    if os.path.exists(os.path.join(os.path.dirname(bench), "sse2", "kestum.dll")):
        expected.add("FindMax, SSE2 fold")
    legend = out.splitlines()
    assert sorted(legend) == sorted(expected), f"legend {legend}, expected {sorted(expected)}"
    print(f"the {arch} picture has its {len(legend)} lines: {', '.join(legend)}")


if __name__ == "__main__":
    main()
