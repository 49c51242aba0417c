#!/usr/bin/env python3
"""The benchmark's picture: a short run of findmax_bench writes a CSV,
bench/plot.py draws it, and the image must appear with a line in its
legend for each routine this build and this machine have; and the run's
verdicts must be what its own figures give (bench_goals_test.py), and its
printed tables what its CSV gives.  No figure is checked against a bound:
timing is not tested.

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


def printed_rows(lines, title, first_width):
    """The rows of a table of the output's lines, found by its title's
    opening words, as (the first cell, the figures and bracketed shares in
    order)."""
    start = next(i for i, line in enumerate(lines) if line.startswith(title))
    header = next(i for i in range(start + 1, len(lines)) if lines[i].split()[:1] in (["size"], ["count"]))
    rows = []
    for line in lines[header + 1:]:
        if not line.strip():
            break
        rows.append((line[:first_width].strip(), [float(x) for x in re.findall(r"-?\d+\.\d+|\d+(?=%\))", line[first_width:])]))
    assert rows, f"the table {title!r} has no rows"
    return rows


def check(where, shown, exact, places):
    """A figure printed to `places`, from one that the CSV gives to 4 places
    or to 6 digits: within half the last place shown, and a little for the
    CSV's."""
    assert abs(shown - exact) <= 0.51 * 10 ** -places + 1e-5 * abs(exact), \
        f"{where}: the output says {shown}, the CSV gives {exact}"


def check_printed_tables(run, lines):
    """The output's tables of every size, per call and of the short counts
    give the figures that the CSV gives, as printed, in the CSV's order of
    the routines."""
    first = run.shapes[0]
    reads = [f"read limit, {isa}" for isa in run.about["reads"].split()]

    sized = run.builds + run.loops
    sizes = sorted(size for (routine, shape, size) in run.figure if routine == sized[0] and shape == first)
    rows = printed_rows(lines, "uniform data, every size", 8)
    assert len(rows) == len(sizes), f"every size: {len(rows)} rows for {len(sizes)} sizes"
    for size, (_, cells) in zip(sizes, rows):
        assert len(cells) == 2 * len(sized) + len(reads), f"every size, {size}: {cells}"
        for i, routine in enumerate(sized):
            f = run.figure[(routine, first, size)]
            check(f"{routine} at {size}", cells[2 * i], float(f["ns_per_element"]), 4)
            check(f"{routine}'s share at {size}", cells[2 * i + 1], 100 * float(f["share_of_widest_read"]), 0)
        for j, read in enumerate(reads):
            check(f"{read} at {size}", cells[2 * len(sized) + j], float(run.figure[(read, first, size)]["ns_per_element"]), 4)

    for count, cells in printed_rows(lines, "per call, uniform data", 8):
        assert len(cells) == 2 * len(run.builds) + len(reads), f"per call, {count}: {cells}"
        for i, routine in enumerate(run.builds):
            f = run.figure[(routine, first, int(count))]
            check(f"{routine} per call at {count}", cells[2 * i], float(f["ns_per_call"]), 1)
            check(f"{routine}'s share per call at {count}", cells[2 * i + 1], 100 * float(f["share_of_own_read"]), 0)
        for j, read in enumerate(reads):
            check(f"{read} per call at {count}", cells[2 * len(run.builds) + j], float(run.figure[(read, first, int(count))]["ns_per_call"]), 1)

    timed = run.builds + run.loops + run.calls
    for count, cells in printed_rows(lines, "counts 1 to ", 6):
        assert len(cells) == len(timed) + len(run.builds), f"count {count}: {cells}"
        for cell, routine in zip(cells, timed):
            check(f"{routine} at count {count}", cell, float(run.short[(routine, int(count))]["ns_per_call"]), 2)
        for cell, build in zip(cells[len(timed):], run.builds):
            check(f"speed-up of {build} at {count}", cell, float(run.short[(build, int(count))]["speed_up"]), 2)


def check_printed_levels(run, lines):
    """The output's figures at the representative sizes, in the table of the
    reads and in each build's table of the shapes, with its worst shapes,
    and the lowest speed-up of each build over the short counts: what the
    CSV gives, as printed."""
    levels = [size for size, _ in run.levels]

    # Two figures that the CSV rounds to 4 places may come out in the other
    # order by up to 1e-4: the worst shape is one of those nearest.
    rounded = 1.5e-4

    def line_of(start):
        found = [line for line in lines if line.startswith(start)]
        assert len(found) == 1, f"{len(found)} lines start {start!r}"
        return found[0]

    def ns(routine, shape, size):
        return float(run.figure[(routine, shape, size)]["ns_per_element"])

    # The read of each set, fastest to slowest over the shapes; which set
    # makes the widest read's limit on how many shapes; the loops on the
    # first shape.
    widest = run.limits[-1]
    for limit in run.limits:
        line = line_of("read of " + limit.removeprefix("read limit, ") + " ")
        ranges = [(float(a), float(b)) for a, b in re.findall(r"(\d+\.\d+) to +(\d+\.\d+)", line[30:])]
        assert len(ranges) == len(levels), f"{line!r}: {len(levels)} ranges expected"
        for size, (low, high) in zip(levels, ranges):
            figures = [ns(limit, shape, size) for shape in run.shapes]
            check(f"{limit}, fastest at {size}", low, min(figures), 4)
            check(f"{limit}, slowest at {size}", high, max(figures), 4)
    # Each level's column 24 wide, which a long one fills: compared whole.
    expected = ""
    for size in levels:
        sets = [run.figure[(widest, shape, size)]["set_by"] for shape in run.shapes]
        expected += " %24s" % ", ".join(f"{isa} {sets.count(isa)}/{len(sets)}" for isa in run.about["reads"].split() if isa in sets)
    said = line_of("the read limit set by")[30:]
    assert said == expected, f"the read limit said set by {said!r}, the CSV gives {expected!r}"
    for loop in run.loops:
        cells = [float(x) for x in line_of(loop + ", uniform")[30:].split()]
        assert len(cells) == len(levels), f"{loop}: {cells}"
        for size, cell in zip(levels, cells):
            check(f"{loop} at {size}", cell, ns(loop, run.shapes[0], size), 4)

    # Each build's table of the shapes, and its worst shape at each size.
    for build in run.builds:
        start = next(i for i, line in enumerate(lines) if line.startswith(build + ": ns per element"))
        # its title, a blank line, the sizes' names and the columns' names
        assert lines[start + 3].startswith("data "), f"{build}: {lines[start + 3]!r}"
        rows = lines[start + 4:start + 4 + len(run.shapes)]
        for shape, line in zip(run.shapes, rows):
            assert line.startswith(shape + " "), f"{build}: the row {line!r} is not of {shape!r}"
            cells = re.findall(r"(\d+\.\d+) +(\d+)% +(\d+)%", line[36:])
            assert len(cells) == len(levels), f"{build}, {shape}: {cells}"
            for size, (figure, own, wide) in zip(levels, cells):
                f = run.figure[(build, shape, size)]
                check(f"{build}, {shape}, at {size}", float(figure), float(f["ns_per_element"]), 4)
                check(f"{build}'s own share, {shape}, at {size}", float(own), 100 * float(f["share_of_own_read"]), 0)
                check(f"{build}'s widest share, {shape}, at {size}", float(wide), 100 * float(f["share_of_widest_read"]), 0)
        for kind, column in (("own", "share_of_own_read"), ("widest", "share_of_widest_read")):
            line = lines[start + 4 + len(run.shapes) + (kind == "widest")]
            assert line.startswith(f"worst shape, {kind} read:"), f"{build}: {line!r}"
            worst = re.findall(r" (\d+)% \((.+?)\)(?:;|$)", line)
            assert len(worst) == len(levels), f"{build}, worst shapes: {line!r}"
            for size, (shown, shape) in zip(levels, worst):
                shares = {s: float(run.figure[(build, s, size)][column]) for s in run.shapes}
                assert shape in shares and shares[shape] <= min(shares.values()) + rounded, \
                    f"{build}: {shape!r} said the worst at {size}, of {column} {shares}"
                check(f"{build}'s worst {kind} share at {size}", float(shown), 100 * shares[shape], 0)

    # The lowest speed-up of each build over the short counts, and where:
    # those of its goal line, which bench_goals_test.py has judged.
    for build in run.builds:
        goal = next(g for g in run.goals if g["routine"] == build and g["goal"].startswith("counts 1 to "))
        said = [m for line in lines
                if (m := re.fullmatch(rf"lowest speed-up of {re.escape(build)} over counts 1 to \d+: (\d+\.\d+)x, at count (\d+)", line))]
        assert len(said) == 1, f"{len(said)} lines of the lowest speed-up of {build}"
        assert int(said[0].group(2)) == int(goal["size"]), f"{build}: the lowest speed-up said at count {said[0].group(2)}, its goal line has {goal['size']}"
        check(f"{build}'s lowest speed-up", float(said[0].group(1)), float(goal["speed_up"]), 2)


def main():
    bench, plot, work, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    csv_path = os.path.join(work, "quick.csv")
    for stale in ("quick.csv", "quick.png", "quick.svg"):
        if os.path.exists(os.path.join(work, stale)):
            os.remove(os.path.join(work, stale))
    printed = subprocess.run(emulator + [bench, "--quick", "--csv", "quick.csv"], cwd=work, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    lines = printed.splitlines()
    # A table that shows a routine where it was not timed prints inf or nan,
    # as printf writes them: in lower case, which no text here uses.
    unmeasured = [line for line in lines if re.search(r"(?<![\w.])-?(inf|nan)\b", line)]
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
    # The run's representative sizes and its verdicts are what its caches,
    # its figures and bench/goals.h give.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bench_goals_test import judge
    judge(run, os.path.join(os.path.dirname(plot), "goals.h"))
    # and what it printed of them is what its CSV says.
    met = sum(g["met"] == "yes" for g in run.goals)
    assert f"judged on this run: {met} of {len(run.goals)} met" in printed, f"the output does not say {met} of {len(run.goals)} met"
    for g in run.goals:
        said = f"  {'met' if g['met'] == 'yes' else 'NOT MET':8} {g['routine']}, {g['goal']}: "
        assert any(line.startswith(said) for line in lines), f"the output has no line {said!r}"
    check_printed_tables(run, lines)
    check_printed_levels(run, lines)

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
