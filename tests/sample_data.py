"""Helpers for the dataset-preparation tests: the plain-Python line rules of
_parse_csv (the oracle), list files and small image list tables."""

import os
from collections import defaultdict

import pandas as pd


def parse_plain(data_list, sep, names=None, img_suffix=""):
    """The list rules written out in Python: what _parse_csv must give."""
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


def outcome(call):
    """("ok", frame as plain rows) or (exception type, its text)."""
    try:
        frame = call()
    except Exception as e:  # noqa: BLE001 - the kind and text are compared
        return type(e), str(e)
    return "ok", (list(frame.columns), frame.values.tolist(), list(frame.index))


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def table(labels, column="class", prefix="img"):
    """An image-label table: one row per label, paths img0, img1, ..."""
    return pd.DataFrame.from_dict({"FileName": ["%s%d" % (prefix, i) for i in range(len(labels))],
                                   column: [str(label) for label in labels]})


def write_list(path, rows, sep=" ", end="\n"):
    with open(path, "w", newline="") as f:
        f.write("".join("%s%s%s%s" % (a, sep, b, end) for a, b in rows))
    return str(path)
