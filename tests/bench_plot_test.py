#!/usr/bin/env python3
"""The benchmark's picture: a short run of findmax_bench writes a CSV,
bench/plot.py draws it, and the image must appear with a line in its
legend for each routine this build and this machine have; and the run's
verdicts must be what its own figures give (bench_goals_test.py).  No
figure is checked against a bound: timing is not tested.

    bench_plot_test.py BENCH.exe PLOT.py WORKDIR EMULATOR...
"""
import os
import re
import subprocess
import sys


def pe_machine(path):
    """The machine field of a PE file's header: 0x14C for x86, 0x8664 for x64."""
    with open(path, "rb") as f:
        data = f.read(4096)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    assert data[offset:offset + 4] == b"PE\0\0", f"{path} is not a PE file"
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def cpu_flags():
    """The processor's flags as Linux reports them, which it clears for a
    set whose registers it does not save."""
    with open("/proc/cpuinfo") as f:
        return next(set(line.split(":", 1)[1].split()) for line in f if line.startswith("flags"))


def main():
    bench, plot, work, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    csv_path = os.path.join(work, "quick.csv")
    for stale in ("quick.csv", "quick.png", "quick.svg"):
        if os.path.exists(os.path.join(work, stale)):
            os.remove(os.path.join(work, stale))
    printed = subprocess.run(emulator + [bench, "--quick", "--csv", "quick.csv"], cwd=work, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    # A table that shows a routine where it was not timed prints inf or nan,
    # as printf writes them: in lower case, which no text here uses.
    unmeasured = [line for line in printed.splitlines() if re.search(r"(?<![\w.])-?(inf|nan)\b", line)]
    assert not unmeasured, f"figures of nothing timed in the tables: {unmeasured[:3]}"

    arch = {0x14C: "x86", 0x8664: "x64"}[pe_machine(bench)]
    sys.path.insert(0, os.path.dirname(plot))
    from report import CALL_ALONE, Run  # the benchmark's own reader of its CSVs
    run = Run(csv_path)
    rows, about = run.rows, run.about
    assert about.get("arch") == arch, f"the CSV says arch {about.get('arch')!r}, the program is {arch}"
    assert "smoke test" in about, "a --quick run's CSV must say that it is a smoke test"
    # Every power of two up to several times the largest cache is on the curve.
    largest = max(int(about[f"cache {level}"]) for level in ("L1d", "L2", "L3"))
    sizes = {int(r["size"]) for r in rows if r["routine"] == "FindMax (shipped)" and r["table"] == "size"}
    powers = [1 << k for k in range((2 * largest // 8).bit_length())]
    assert set(powers) <= sizes, f"powers of two missing from the curve: {sorted(set(powers) - sizes)}"
    # The representative sizes, from the caches: within half of L1d, within
    # half of L2 and beyond L1d, and beyond the largest cache.
    levels = sorted({(int(r["size"]), r["level"]) for r in rows if r["table"] == "size" and r["level"]})
    assert len(levels) == 3, f"representative sizes: {levels}"
    (l1, _), (l2, _), (beyond, _) = levels
    l1d, l2_bytes = int(about["cache L1d"]), int(about["cache L2"])
    assert 8 * l1 <= l1d // 2 and l1d < 8 * l2 <= l2_bytes // 2 and 8 * beyond >= 2 * largest, f"representative sizes: {levels}"

    # The run's verdicts are what its figures and bench/goals.h give.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bench_goals_test import judge
    judge(run, os.path.join(os.path.dirname(plot), "goals.h"))
    # and what it printed of them is what its CSV says.
    met = sum(g["met"] == "yes" for g in run.goals)
    assert f"judged on this run: {met} of {len(run.goals)} met" in printed, f"the output does not say {met} of {len(run.goals)} met"
    for g in run.goals:
        said = f"  {'met' if g['met'] == 'yes' else 'NOT MET':8} {g['routine']}, {g['goal']}: "
        assert any(line.startswith(said) for line in printed.splitlines()), f"the output has no line {said!r}"

    # The call alone is timed at every short count, and at no size, since it
    # reads no element.
    shipped_counts = {n for (routine, n) in run.short if routine == "FindMax (shipped)"}
    call_counts = {n for (routine, n) in run.short if routine == CALL_ALONE}
    assert shipped_counts and call_counts == shipped_counts, f"the call alone at counts {sorted(call_counts)}"
    assert not any(r["routine"] == CALL_ALONE for r in rows if r["table"] == "size"), "the call alone has sizes"

    out = subprocess.run([sys.executable, plot, csv_path, "--out", os.path.join(work, "quick")],
                         check=True, capture_output=True, text=True).stdout
    with open(os.path.join(work, "quick.png"), "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", "quick.png is not a PNG image"
    with open(os.path.join(work, "quick.svg")) as f:
        assert "<svg" in f.read(), "quick.svg is not an SVG image"

    bin_dir, flags = os.path.dirname(bench), cpu_flags()
    expected = {"FindMax (shipped)", "plain SSE2 loop", "read limit, SSE2"}
    if arch == "x86":
        expected.add("plain x87 loop")
    if "avx2" in flags:
        expected.add("read limit, AVX2")
    if "avx512f" in flags:
        expected.add("read limit, AVX-512")
    if os.path.exists(os.path.join(bin_dir, "sse2", "kestum.dll")):
        expected.add("FindMax (SSE2 build)")
    if "avx512f" in flags and os.path.exists(os.path.join(bin_dir, "avx512", "kestum.dll")):
        expected.add("FindMax (AVX-512 build)")
    legend = out.splitlines()
    assert sorted(legend) == sorted(expected), f"legend {legend}, expected {sorted(expected)}"
    print(f"the {arch} picture has its {len(legend)} lines: {', '.join(legend)}")


if __name__ == "__main__":
    main()
