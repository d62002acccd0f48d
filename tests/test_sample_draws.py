"""sample: the random and stratified samplers, held against direct
train_test_split calls under the same NumPy seed."""

import logging
import textwrap

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

import tarquel.morvane.data.sample as sample
from sample_data import table

MODULE = "tarquel.morvane.data.sample"
INF = float("inf")


@pytest.fixture
def logged(caplog):
    """The sampler's log messages, each checked to be a filled-in INFO record."""
    caplog.set_level(logging.INFO, logger=MODULE)

    def messages():
        records = [r for r in caplog.records if r.name == MODULE]
        assert all(r.levelno == logging.INFO and not r.args for r in records)
        return [r.getMessage() for r in records]
    return messages


def rows(frame):
    return list(frame.index), frame.values.tolist()


# rows, ratio, minimum, cap -> rows kept, logged ratio (None: the table itself)
RANDOM = {
    "defaults-raised-to-min": (50, None, None, None, None, 1),
    "defaults-ratio": (2000, None, None, None, 200, 0.1),
    "defaults-capped": (4000, None, None, None, 300, 300 / 4000),
    "cap-wins-over-min": (1000, 0.1, 500, 200, 200, 0.2),
    "count-kept-exactly": (22, 0.7, 0, 1000, 15, 15 / 22),
    "config-defaults": (30, 1, -1, INF, None, 1),
    "float-min": (40, 0.1, 10.0, INF, 10, 0.25),
}


@pytest.mark.parametrize("draw", ["random_sample", "_multi_label_stratify_sample"])
@pytest.mark.parametrize("n, ratio, low, cap, kept, logged_ratio", RANDOM.values(), ids=RANDOM.keys())
def test_random_draw(logged, draw, n, ratio, low, cap, kept, logged_ratio):
    df = table(range(n))
    args = {k: v for k, v in [("sample_ratio", ratio), ("sample_min_num", low),
                              ("sample_max_num", cap)] if v is not None}
    np.random.seed(7)
    got = getattr(sample, draw)(df, **args)
    if kept is None:
        assert got is df
    else:
        np.random.seed(7)
        expected, _ = train_test_split(df, train_size=kept)
        assert rows(got) == rows(expected)
    assert logged() == ["sample_num:{}, train_num:{}, sampel_ratio:{}".format(
        len(got), n, logged_ratio)]


@pytest.mark.parametrize("df, ratio, low, cap, error", [
    (table(range(5)), 1.5, 100, 300, AssertionError),
    (table([]), 0.1, 100, 300, ZeroDivisionError),
    (pd.DataFrame.from_dict({}), 0.1, 100, 300, ZeroDivisionError),
    (table(range(5)), 0.5, 0, 0, ValueError),
    (table(range(5)), 0.5, -3, -1, ValueError),
], ids=["ratio-above-1", "empty", "no-columns", "cap-0", "negative-count"])
def test_random_draw_errors(logged, df, ratio, low, cap, error):
    with pytest.raises(error) as e:
        sample.random_sample(df, ratio, low, cap)
    if error is AssertionError:
        assert e.value.args == ()
    assert logged() == []


def test_stratify_sample_hands_its_values_on(monkeypatch):
    calls = []
    monkeypatch.setattr(sample, "_single_label_stratify_sample",
                        lambda *a, **k: calls.append(("single", a, k)) or "S")
    monkeypatch.setattr(sample, "_multi_label_stratify_sample",
                        lambda *a, **k: calls.append(("multi", a, k)) or "M")
    assert sample.stratify_sample("df", 0.5, 3, 9, 4) == "S"
    assert sample.stratify_sample("df", 0.5, 3, 9, 4, "multi_labels") == "M"
    assert sample.stratify_sample("df") == "S"
    assert calls == [("single", ("df", 9, 4), {"sample_ratio": 0.5}),
                     ("multi", ("df", 0.5, 3, 9), {}),
                     ("single", ("df", 1000, 100), {"sample_ratio": 0.1})]


def test_stratify_sample_multi_labels_is_the_random_draw(logged):
    df = table(["1,2", "3", "2,5"] * 40)
    np.random.seed(3)
    got = sample.stratify_sample(df, 0.5, 10, 50, 7, "multi_labels")
    np.random.seed(3)
    expected = sample.random_sample(df, 0.5, 10, 50)
    assert rows(got) == rows(expected) and len(got) == 50
    assert logged() == ["sample_num:50, train_num:120, sampel_ratio:{}".format(50 / 120)] * 2


def test_stratify_sample_unknown_train_type(python):
    with pytest.raises(AssertionError) as e:
        sample.stratify_sample(table([1]), train_type="x")
    assert str(e.value) == "train_type:x is not exist"
    # Without assertion checks no table is chosen; the error is the
    # interpreter's own for a name read before it is bound.
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {__file__.rsplit('/', 1)[0]!r})
        from sample_data import table
        from {MODULE} import stratify_sample, random_sample

        def plain():
            if False:
                sample_df = None
            return sample_df
        try:
            plain()
        except UnboundLocalError as e:
            expected = str(e)
        try:
            stratify_sample(table([1]), train_type="x")
        except UnboundLocalError as e:
            assert str(e) == expected, (str(e), expected)
        print(len(random_sample(table(range(10)), 2, 0, 5)))
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["5"]  # the ratio check is skipped as well


# labels, ratio, nmu, cap -> rows of the input kept before the split, rows
# returned (None: the table itself), logged values (None: the short line)
SINGLE = {
    "half-of-5-2-3": (list("aaaaabbccc"), 0.5, 100, 1000, [0, 1, 2, 3, 4, 7, 8, 9], 4, (4, 8, 0.5)),
    "per-class-rule": (["a", "b", "c"] * 500, 0, 100, 1000, list(range(1500)), 300, (300, 1500, 0.2)),
    "per-class-reaches-all": (list("aaabbbbcd"), 0, 100, 1000, list(range(7)), "kept", (7, 7, 1.0)),
    "per-class-capped": (["a", "b"] * 50, 0, 100, 20, list(range(100)), 20, (20, 100, 0.2)),
    "ratio-1-keeps-small-classes": (list("aabc"), 1, 100, 1000, None, None, (4, 4, 1)),
    "all-classes-small": (list("aabbc"), 0.5, 100, 1000, None, None, None),
}


@pytest.mark.parametrize("labels, ratio, nmu, cap, kept, returned, logged_values",
                         SINGLE.values(), ids=SINGLE.keys())
def test_single_label_draw(logged, labels, ratio, nmu, cap, kept, returned, logged_values):
    df = table(labels)
    np.random.seed(11)
    got = sample._single_label_stratify_sample(df, cap, nmu, sample_ratio=ratio)
    if returned is None:
        assert got is df
    elif returned == "kept":
        assert rows(got) == rows(df.loc[kept])
    else:
        part = df.loc[kept]
        np.random.seed(11)
        expected, _ = train_test_split(part, train_size=logged_values[2], stratify=part["class"])
        assert rows(got) == rows(expected) and len(got) == returned
        assert set(got["class"]) == set(part["class"])
    if logged_values is None:
        assert logged() == ["sample_num:0, train_num:0"]
    else:
        assert logged() == ["sample_num:{}, train_num:{}, sample_ratio:{}".format(*logged_values)]


def test_single_label_per_class_counts():
    got = sample.stratify_sample(table(["a", "b", "c"] * 500), sample_ratio=0)
    assert got["class"].value_counts().to_dict() == {"a": 100, "b": 100, "c": 100}


@pytest.mark.parametrize("df, ratio, error", [
    (table(list("aaab")), 1.5, AssertionError),
    (table([1, 2, 3], column="label"), 0.5, KeyError),
    (table([1, 2, 3], column="label"), 1, KeyError),
    (pd.DataFrame.from_dict({}), 1, KeyError),
    (table([str(c) for c in range(10)] * 3), 0.1, ValueError),
], ids=["ratio-above-1", "no-class-column", "no-class-column-ratio-1", "no-columns", "too-few-rows"])
def test_single_label_errors(df, ratio, error):
    with pytest.raises(error) as e:
        sample._single_label_stratify_sample(df, sample_ratio=ratio)
    if error is KeyError:
        assert e.value.args == ("class",)


class OnlyAbove:
    """A ratio that answers only `>`, and records what it is asked."""

    def __init__(self, above):
        self.above, self.asked = above, []

    def __gt__(self, other):
        self.asked.append(other)
        return self.above


DRAWS = {
    "random_sample": lambda df, r: sample.random_sample(df, r),
    "_multi_label_stratify_sample": lambda df, r: sample._multi_label_stratify_sample(df, r),
    "_single_label_stratify_sample": lambda df, r: sample._single_label_stratify_sample(df, sample_ratio=r),
}


@pytest.mark.parametrize("draw", DRAWS.values(), ids=DRAWS.keys())
def test_the_ratio_guard_asks_whether_it_is_above_1(draw):
    # Exactly `sample_ratio > 1`: NaN passes, a text ratio names `>`.
    ratio = OnlyAbove(True)
    with pytest.raises(AssertionError) as e:
        draw(table(list("aaab")), ratio)
    assert ratio.asked == [1] and e.value.args == ()
    with pytest.raises(TypeError) as e:
        draw(table(list("aaab")), "0.5")
    with pytest.raises(TypeError) as python:
        "0.5" > 1
    assert str(e.value) == str(python.value)


def test_a_nan_ratio_goes_on_past_the_guard(logged):
    df = table(list("aaabbb"))
    with pytest.raises(ValueError, match="NaN"):
        sample.random_sample(df, float("nan"))  # int(rows * nan), as the steps go
    assert sample._single_label_stratify_sample(df, sample_ratio=float("nan")) is df
    assert logged() == ["sample_num:6, train_num:6, sample_ratio:nan"]
