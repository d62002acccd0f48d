"""Benchmark: map_calculate against the NumPy reference and scikit-learn.

Label and score matrices of 10,000 x 100 and 100,000 x 80 are generated,
with continuous scores and with tie-heavy scores (rounded to two decimals).
For each, map_calculate is timed on all the CPUs this process may use and
with the calling thread pinned to one CPU, against the NumPy formulation of
the same metric (tests/tagging_metric_data.py, run once: it takes seconds)
and against scikit-learn's average_precision_score(..., average="macro"),
the usual tool for the job (a different formula of AP, so only its time is
compared). Our results must equal the reference's bit for bit.

Then the same matrices in other dtype pairs (labels, scores), as a torch
model's sigmoid and targets give them: each pair is timed on all CPUs
against its float64 twin -- the same values with floating labels and all
scores widened to float64 -- and against scikit-learn on the same inputs.
Results are checked against the reference bit for bit: whole at 10,000 x
100 and for the tie-heavy 100,000 x 80, on the first CHECKED_COLUMNS
columns for the continuous 100,000 x 80 (the whole reference takes half a
minute there).

Run: .venv/bin/python bench/tagging_metric.py
"""

import os
import sys
import time

import numpy as np
from sklearn.metrics import average_precision_score

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import tagging_metric_data as ref  # noqa: E402

from tarquel.morvane.utils import tagging_metric as tm  # noqa: E402

CASES = [(10_000, 100, False), (10_000, 100, True), (100_000, 80, False), (100_000, 80, True)]
REPEAT = 5  # our timings and scikit-learn's: the best of five
PAIRS = [("int64", "float64"), ("int64", "float32"), ("float32", "float32"),
         ("float16", "float16")]
CHECKED_COLUMNS = 8


def best_of(fn, repeat):
    best, result = None, None
    for _ in range(repeat):
        started = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def on_one_cpu(fn):
    cpus = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cpus)})
    try:
        return fn()
    finally:
        os.sched_setaffinity(0, cpus)


def same(result, expected):
    return (type(result[0]) is type(expected[0]) and result[0] == expected[0]
            and result[1].dtype == expected[1].dtype and np.array_equal(result[1], expected[1]))


def in_dtypes(y_true, y_score, labels, scores):
    """The pair in these dtypes, and its float64 twin holding the same values."""
    y_true, y_score = y_true.astype(labels), y_score.astype(scores)
    twin_labels = y_true.astype(np.float64) if y_true.dtype.kind == "f" else y_true
    return (y_true, y_score), (twin_labels, y_score.astype(np.float64))


def checked(rows, cols, ties, y_true, y_score, ours):
    if rows <= 10_000 or ties:
        return same(ours, ref.map_calculate(y_true, y_score, True))
    return all(ours[1][c] == ref.precision_recall_one_class(y_true[:, c], y_score[:, c])
               for c in range(CHECKED_COLUMNS))


def dtype_table(cores):
    lines, worst = [], {}
    for rows, cols, ties in CASES:
        y_true, y_score = ref.matrices(rows, cols, ties=ties, seed=rows + cols)
        for labels, scores in PAIRS:
            (t, s), (t64, s64) = in_dtypes(y_true, y_score, labels, scores)
            t_ours, ours = best_of(lambda: tm.map_calculate(t, s, True), REPEAT)
            t_twin, _ = best_of(lambda: tm.map_calculate(t64, s64, True), REPEAT)
            t_skl, _ = best_of(lambda: average_precision_score(t, s, average="macro"),
                               REPEAT if rows <= 10_000 else 1)
            if not checked(rows, cols, ties, t, s, ours):
                print("results differ at %d x %d, %s labels, %s scores"
                      % (rows, cols, labels, scores))
                return None
            kind = "ties" if ties else "continuous"
            lines.append("%7d x %3d %-10s %-7s %-7s  %2d CPUs %6.3f s  float64 twin %6.3f s "
                         "(%4.2fx its time)  scikit-learn %6.3f s (%4.1fx)"
                         % (rows, cols, kind, labels, scores, cores, t_ours, t_twin,
                            t_ours / t_twin, t_skl, t_skl / t_ours))
            key = (rows, cols, labels, scores)
            ratio, skl = worst.get(key, (0.0, float("inf")))
            worst[key] = (max(ratio, t_ours / t_twin), min(skl, t_skl / t_ours))
    return lines, worst


def main():
    cores = len(os.sched_getaffinity(0))
    rows_out = []
    headline = None
    for rows, cols, ties in CASES:
        y_true, y_score = ref.matrices(rows, cols, ties=ties, seed=rows + cols)
        t_ref, expected = best_of(lambda: ref.map_calculate(y_true, y_score, True), 1)
        t_all, ours = best_of(lambda: tm.map_calculate(y_true, y_score, True), REPEAT)
        t_one, ours_one = on_one_cpu(
            lambda: best_of(lambda: tm.map_calculate(y_true, y_score, True), REPEAT))
        t_skl, _ = best_of(lambda: average_precision_score(y_true, y_score, average="macro"),
                           REPEAT if rows <= 10_000 else 2)
        for result in (ours, ours_one):
            if not same(result, expected):
                print("results differ at %d x %d: %r vs %r" % (rows, cols, result[0], expected[0]))
                return 1
        kind = "ties" if ties else "continuous"
        rows_out.append("%7d x %3d %-10s  reference %7.3f s  one CPU %6.3f s (%5.1fx)  "
                        "%2d CPUs %6.3f s (%5.1fx)  scikit-learn %6.3f s (%4.1fx)"
                        % (rows, cols, kind, t_ref, t_one, t_ref / t_one, cores, t_all,
                           t_ref / t_all, t_skl, t_skl / t_all))
        if (rows, cols, ties) == CASES[0]:
            headline = (t_ref, t_one, t_all, t_skl)
    print("mAP equal to the NumPy reference bit for bit in every case "
          "(ratios: reference time / ours; scikit-learn time / ours on all CPUs)")
    for line in rows_out:
        print(line)
    t_ref, t_one, t_all, t_skl = headline
    print("10000 x 100 continuous: reference %.3f s, tagging_metric %.3f s on one CPU, ratio %.1f "
          "(target >= 20); %.3f s on %d CPUs, ratio %.1f (target >= 50); scikit-learn %.3f s, "
          "ratio %.1f (target > 1)"
          % (t_ref, t_one, t_ref / t_one, t_all, cores, t_ref / t_all, t_skl, t_skl / t_all))
    table = dtype_table(cores)
    if table is None:
        return 1
    lines, worst = table
    print("dtype pairs (labels, scores), equal to the reference bit for bit; ratios: our time / "
          "the float64 twin's; scikit-learn time / ours")
    for line in lines:
        print(line)
    for (rows, cols, labels, scores), (ratio, skl) in worst.items():
        if (labels, scores) == ("float32", "float32"):
            print("%d x %d float32 labels and scores: at worst %.2fx the float64 twin's time "
                  "(target <= 2), %.1fx faster than scikit-learn (target > 1)"
                  % (rows, cols, ratio, skl))
    return 0


if __name__ == "__main__":
    sys.exit(main())
