#!/usr/bin/env python3
"""The benchmark's verdicts, judged a second time.  From a findmax_bench
CSV's figures and the thresholds in bench/goals.h, this works out each read
limit, each build's shares, and every goal again, and checks the CSV's own
lines against them: the same limits and shares, the same goals in the same
order, the same measured figure and where it was measured, and the same
verdict.  A judge in the benchmark that called a missed goal met, or a CSV
whose verdict was edited by hand, fails here.

    bench_goals_test.py SOURCE_DIR CSV...
"""
import os
import re
import sys

ISAS = ["SSE2", "AVX2", "AVX-512"]  # each narrower than the next
# Each build's levels in bench/goals.h, by the benchmark's name for it.
BUILD_LEVELS = {"FindMax (shipped)": "kShipped", "FindMax (SSE2 build)": "kSse2Build",
                "FindMax (AVX-512 build)": "kAvx512Build"}
# A share is printed to four places from figures printed to six digits.
SHARE_TOLERANCE = 2e-4


def thresholds(goals_h):
    """The thresholds of bench/goals.h: each build's three levels, the least
    speed-up of the short counts, and the per-call ranges."""
    with open(goals_h) as f:
        text = f.read()
    levels = {name: [float(x) for x in values]
              for name, *values in re.findall(r"constexpr Levels (\w+) = \{([\d.]+), ([\d.]+), ([\d.]+)\};", text)}
    speed_up = float(re.search(r"constexpr double kLeastSpeedUp = ([\d.]+);", text).group(1))
    per_call = [(int(n), float(s)) for n, s in
                re.findall(r"\{(\d+), ([\d.]+)\}", re.search(r"kPerCall\[\] = \{(.*?)\};", text).group(1))]
    assert set(levels) == set(BUILD_LEVELS.values()) and per_call, f"goals.h as read here: {levels}, {per_call}"
    return levels, speed_up, per_call


def close(a, b, tolerance):
    return abs(float(a) - float(b)) <= tolerance


def check_limits_and_shares(run):
    """Each read limit is the fastest read by its set or a narrower one, on
    the same array, and each share is a limit's figure over the routine's."""
    reads = {}
    for (routine, shape, size), r in run.figure.items():
        if re.fullmatch(r"\S+ read, \d+ streams?", routine):
            reads.setdefault((shape, size), []).append((float(r["ns_per_element"]), r["isa"]))
    for (routine, shape, size), r in run.figure.items():
        if not routine.startswith("read limit, "):
            continue
        isa = routine[len("read limit, "):]
        allowed = [(ns, by) for ns, by in reads[(shape, size)] if ISAS.index(by) <= ISAS.index(isa)]
        fastest = min(ns for ns, _ in allowed)
        where = f"{routine}, {shape}, {size}"
        assert close(r["ns_per_element"], fastest, 1e-5 * fastest), f"{where}: {r['ns_per_element']}, fastest read {fastest}"
        assert r["set_by"] in {by for ns, by in allowed if ns == fastest}, f"{where}: set by {r['set_by']}"
    widest = run.about["widest read"]
    for (routine, shape, size), r in run.figure.items():
        if routine.startswith("read"):
            continue
        def limit(isa):
            return float(run.figure[(f"read limit, {isa}", shape, size)]["ns_per_element"])
        ns = float(r["ns_per_element"])
        where = f"{routine}, {shape}, {size}"
        assert close(r["share_of_widest_read"], limit(widest) / ns, SHARE_TOLERANCE), f"{where}: share of the widest read"
        if routine in run.builds:
            assert close(r["share_of_own_read"], limit(r["isa"]) / ns, SHARE_TOLERANCE), f"{where}: share of its own read"


def check_levels(run):
    """The representative sizes are what their names say: half of L1d, half
    of L2, which lies beyond L1d, and a multiple of the largest cache, each
    in bytes."""
    from report import bytes_label  # where the caller found Run
    assert len(run.levels) == 3, f"representative sizes: {run.levels}"
    (l1, l1_name), (l2, l2_name), (beyond, beyond_name) = run.levels
    cache = {level: int(run.about[f"cache {level}"]) for level in ("L1d", "L2", "L3")}
    assert cache["L1d"] < 8 * l2, f"{l2_name} lies within L1d"
    assert 16 * l1 == cache["L1d"] and l1_name == f"half of L1d ({bytes_label(8 * l1)})", f"{l1_name}: {l1} elements"
    assert 16 * l2 == cache["L2"] and l2_name == f"half of L2 ({bytes_label(8 * l2)})", f"{l2_name}: {l2} elements"
    times, largest = re.fullmatch(r"(\d+)x (L\w+) \(.*\)", beyond_name).groups()
    assert largest == max((n, level) for level, n in cache.items())[1] and 8 * beyond == int(times) * cache[largest] \
        and beyond_name.endswith(f"({bytes_label(8 * beyond)})"), f"{beyond_name}: {beyond} elements"


def check_speed_ups(run, build, speed_ups):
    """A count's speed-up is the median of its rounds' speed-ups, which the
    CSV does not hold; it must be near the ratio of the medians that it
    does.  Both come from the same rounds, so this is no bound on timing:
    a speed-up of the wrong way round, or against the slower loop, strays
    from it by more."""
    loops = {routine for (routine, _) in run.short if routine in run.loops}
    assert loops, f"no plain loop among the short counts: {sorted({routine for routine, _ in run.short})}"
    for count, speed_up in speed_ups.items():
        faster = min(float(run.short[(loop, count)]["ns_per_call"]) for loop in loops)
        ratio = faster / float(run.short[(build, count)]["ns_per_call"])
        assert ratio / 2 <= speed_up <= 2 * ratio, f"{build} at count {count}: {speed_up}x, the medians give {ratio:.3f}x"


def expected_goals(run, levels, least_speed_up, per_call):
    """Every goal of every build, in the benchmark's order: each build's
    levels, its per-call ranges, its short counts.  Each is (build, kind,
    the level's name or the goal's opening words, threshold, the lowest
    figure, and the (shape, size or count) of each figure that ties with
    it, any of which the goal line may name)."""
    goals = []
    l1d = int(run.about["cache L1d"]) // 8
    first = run.shapes[0]
    for build in run.builds:
        def own(shape, size):
            return float(run.figure[(build, shape, size)]["share_of_own_read"])
        for (size, name), threshold in zip(run.levels, levels[BUILD_LEVELS[build]]):
            lowest = min(own(shape, size) for shape in run.shapes)
            goals.append((build, "level", name, threshold, lowest,
                          {(shape, size) for shape in run.shapes if close(own(shape, size), lowest, SHARE_TOLERANCE)}))
        timed = sorted(size for (routine, shape, size) in run.figure if routine == build and shape == first)
        for g, (start, threshold) in enumerate(per_call):
            below = per_call[g + 1][0] if g + 1 < len(per_call) else l1d + 1
            sizes = [size for size in timed if per_call[0][0] <= size <= l1d and start <= size < below]
            if not sizes:
                continue
            lowest = min(own(first, size) for size in sizes)
            goals.append((build, "per call", f"per call, {start} to {sizes[-1]} elements", threshold, lowest,
                          {(first, size) for size in sizes if close(own(first, size), lowest, SHARE_TOLERANCE)}))
        speed_ups = {count: float(r["speed_up"]) for (routine, count), r in run.short.items() if routine == build}
        assert sorted(speed_ups) == list(range(1, max(speed_ups) + 1)), f"{build}: short counts {sorted(speed_ups)}"
        check_speed_ups(run, build, speed_ups)
        lowest = min(speed_ups.values())
        goals.append((build, "counts", f"counts 1 to {max(speed_ups)}", least_speed_up, lowest,
                      {(first, count) for count, s in speed_ups.items() if close(s, lowest, 1e-4)}))
    return goals


def judge(run, goals_h):
    """Checks one run's limits, shares and goal lines; returns how many goals
    it judged."""
    check_limits_and_shares(run)
    check_levels(run)
    goals = expected_goals(run, *thresholds(goals_h))
    lines = [(g["routine"], g) for g in run.goals]
    assert [routine for routine, _ in lines] == [goal[0] for goal in goals], \
        f"goal lines for {[r for r, _ in lines]}, expected {[goal[0] for goal in goals]}"
    for (build, kind, name, threshold, lowest, places), (_, line) in zip(goals, lines):
        where = f"{run.name()}, {build}: {line['goal']}"
        if kind == "level":
            assert line["level"] == name, f"{where}: at {line['level']!r}, expected {name!r}"
        else:
            assert line["goal"].startswith(name + ":"), f"{where}: expected {name!r}"
        measured = line["speed_up"] if kind == "counts" else line["share_of_own_read"]
        assert close(measured, lowest, SHARE_TOLERANCE), f"{where}: measured {measured}, the figures give {lowest:.4f}"
        assert (line["shape"], int(line["size"])) in places, f"{where}: measured at {line['shape']}, {line['size']}"
        assert float(line["threshold"]) == threshold, f"{where}: threshold {line['threshold']}, goals.h has {threshold}"
        assert line["isa"] == run.isa[build], f"{where}: for {line['isa']}, the build's own set is {run.isa[build]}"
        said = (f"at least {threshold:.2f}x the faster plain loop" if kind == "counts"
                else f"at least {100 * threshold:.0f}% of its own read ({run.isa[build]})")
        assert said in line["goal"], f"{where}: does not say {said!r}"
        # A figure within the printing's reach of its threshold may fall on
        # either side of it.
        if not close(lowest, threshold, SHARE_TOLERANCE):
            met = "yes" if lowest >= threshold else "no"
            assert line["met"] == met, f"{where}: said {line['met']!r}, the figures give {met!r}"
    return len(goals)


def main():
    source, paths = sys.argv[1], sys.argv[2:]
    sys.path.insert(0, os.path.join(source, "bench"))
    from report import Run  # the benchmark's own reader of its CSVs
    for path in paths:
        run = Run(path)
        judged = judge(run, os.path.join(source, "bench", "goals.h"))
        print(f"{os.path.relpath(path, source)}: the {run.name()} run's {judged} goals judged again, as it judged them")


if __name__ == "__main__":
    main()
