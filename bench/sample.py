"""Benchmark: _parse_csv against a plain-Python loop of the same line rules
(readlines, strip, split at the first separator, splitext and the suffix,
defaultdict columns, DataFrame.from_dict), and the frame construction alone.

    .venv/bin/python bench/sample.py [N ...]     (default: 100000 1000000)

Lists are generated image-label lines of varying form: names with and
without extension, multi-label fields, a few lines with carriage returns and
extra white space. Both frames are compared cell for cell.
"""

import os
import random
import sys
import tempfile
import time
from collections import defaultdict

import pandas as pd

from tarquel.morvane.data.sample import _parse_csv

REPEATS = 3


def parse_plain(data_list, sep, names=None, img_suffix=""):
    if names is None:
        names = ["FileName", "class"]
    assert len(names) == 2
    data = defaultdict(list)
    with open(data_list) as f:
        for line in f.readlines():
            parts = line.strip().split(sep, 1)
            path = parts[0]
            if os.path.splitext(path)[1] == "":
                path = path + img_suffix
            data[names[0]].append(path)
            data[names[1]].append(parts[1])
    return pd.DataFrame.from_dict(data)


def make_list(path, n):
    rng = random.Random(n)
    with open(path, "w", newline="") as f:
        for i in range(n):
            folder = "set_%02d/class_%03d" % (i % 7, rng.randrange(200))
            name = "img_%07d%s" % (i, rng.choice([".jpg", ".png", "", ".jpeg"]))
            if rng.random() < 0.2:
                label = ",".join(str(rng.randrange(80)) for _ in range(rng.randint(2, 4)))
            else:
                label = str(rng.randrange(200))
            end = "\r\n" if rng.random() < 0.05 else "\n"
            lead = "  " if rng.random() < 0.05 else ""
            f.write("%s%s/%s %s%s" % (lead, folder, name, label, end))


def best(fn):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main(sizes):
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = os.path.join(tmp, "list%d.txt" % n)
            make_list(path, n)
            ours, frame = best(lambda: _parse_csv(path, " ", img_suffix=".jpg"))
            plain, expected = best(lambda: parse_plain(path, " ", img_suffix=".jpg"))
            columns = {k: list(v) for k, v in expected.items()}
            frame_only, _ = best(lambda: pd.DataFrame.from_dict(columns))
            if not (frame.equals(expected) and list(frame.columns) == list(expected.columns)):
                sys.exit("N=%d: the two frames differ" % n)
            results.append((n, ours, plain))
            print("N=%8d  ours %.3f s  plain %.3f s  frame alone %.3f s  plain/ours %.2fx  "
                  "(identical frames)" % (n, ours, plain, frame_only, plain / ours), flush=True)
    if len(results) > 1:
        (n0, t0, _), (n1, t1, _) = results[0], results[-1]
        print("growth: %dx the lines took %.1fx the time" % (n1 // n0, t1 / t0))
    n, ours, plain = results[-1]
    print("N=%d: ours %.3f s, plain Python %.3f s: %.2fx faster" % (n, ours, plain, plain / ours))


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [100000, 1000000])
