"""tagging_metric: the same numbers, types, warnings and errors as the NumPy
reference in tagging_metric_data, bit for bit."""

import inspect
import os
import threading
import warnings

import numpy as np
import pytest

import tagging_metric_data as ref
from tarquel.morvane.utils import tagging_metric as tm

EPS = 2.0 ** -52


def same(a, b):
    """Equal values of the same type; NaN equals NaN; arrays element-wise."""
    if type(a) is not type(b):
        return False
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=True)
    return a == b or (a != a and b != b)


def outcome(function, *args, **kwargs):
    """(result, warnings as (category, text)) of a call, or the raised error."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = function(*args, **kwargs)
        except Exception as error:  # noqa: BLE001 -- the error is the outcome
            result = (type(error), str(error))
    return result, [(w.category, str(w.message)) for w in caught]


def assert_like_reference(name, *args, **kwargs):
    ours, our_warnings = outcome(getattr(tm, name), *args, **kwargs)
    theirs, their_warnings = outcome(getattr(ref, name), *args, **kwargs)
    assert same(ours, theirs), (ours, theirs)
    assert our_warnings == their_warnings
    return ours


def frozen(*arrays):
    """Read-only copies: any write into an input raises."""
    out = []
    for a in arrays:
        a = np.array(a)
        a.flags.writeable = False
        out.append(a)
    return out


def test_module_attributes_in_load_order():
    names = [n for n in vars(tm) if not n.startswith("__")]
    assert names == ["np", "kEps", "voc_ap", "precision_recall_one_class", "map_calculate"]
    assert type(tm.kEps) is np.float64 and tm.kEps == EPS


@pytest.mark.parametrize("call", [
    lambda f: f.voc_ap(),
    lambda f: f.voc_ap(np.zeros(1), np.zeros(1), False, 1),
    lambda f: f.voc_ap(np.zeros(1), prec=np.zeros(1), rec=np.zeros(1)),
    lambda f: f.precision_recall_one_class(y_true=np.zeros(1)),
    lambda f: f.map_calculate(np.zeros((1, 1)), np.zeros((1, 1)), bogus=1),
], ids=["missing", "surplus", "twice", "missing-keyword", "unknown-keyword"])
def test_argument_errors_are_the_interpreters(call):
    with pytest.raises(TypeError) as ours:
        call(tm)
    with pytest.raises(TypeError) as theirs:
        call(ref)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("name", ["voc_ap", "precision_recall_one_class", "map_calculate"])
def test_signatures(name):
    assert inspect.signature(getattr(tm, name)) == inspect.signature(getattr(ref, name))


def test_arguments_by_keyword():
    rec, prec = np.array([0.5, 1.0]), np.array([1.0, 0.5])
    assert same(tm.voc_ap(prec=prec, rec=rec, use_07_metric=True), ref.voc_ap(rec, prec, True))
    y_true, y_score = ref.matrices(30, 3)
    assert same(tm.map_calculate(y_score=y_score, y_true=y_true, return_ap=1),
                ref.map_calculate(y_true, y_score, True))


# The edge values worked out by hand; each also equals the reference.
ONE_BELOW_HALF = 0.5 * (1 / (1 + EPS))
EDGES = {
    "11-point-0.3-misses-t3": ("voc_ap", ([0.3], [1.0], True), 1 / 11 + 1 / 11 + 1 / 11),
    "11-point-1.0-ulp-above": ("voc_ap", ([1.0], [1.0], True), 1.0000000000000002),
    "all-point-0.3": ("voc_ap", ([0.3], [1.0]), 0.3),
    "11-point-empty": ("voc_ap", ([], [], True), 0.0),
    "all-point-empty": ("voc_ap", ([], []), 0.0),
    "tie-positive-first": ("precision_recall_one_class", ([1, 0], [0.5, 0.5]), ONE_BELOW_HALF),
    "tie-positive-first-every": ("precision_recall_one_class", ([1, 0], [0.5, 0.5], False),
                                 ONE_BELOW_HALF),
    "tie-positive-last": ("precision_recall_one_class", ([0, 1], [0.5, 0.5]), ONE_BELOW_HALF),
    "tie-positive-last-every": ("precision_recall_one_class", ([0, 1], [0.5, 0.5], False),
                                (1 / (1 + EPS)) ** 2),
    "one-above-one": ("precision_recall_one_class", ([1, 0], [0.9, 0.1]), (1 / (1 + EPS)) ** 2),
    "two-above-one": ("precision_recall_one_class", ([1, 1, 0], [0.9, 0.8, 0.1]), 1.0),
    "all-equal-2-of-4": ("precision_recall_one_class", ([1, 0, 1, 0], [0.3] * 4), 0.5),
    "all-equal-1-of-4": ("precision_recall_one_class", ([0, 0, 1, 0], [0.3] * 4),
                         1 / (1 + EPS) * (1 / (4 + EPS))),
    "no-positives": ("precision_recall_one_class", ([0, 0, 0], [0.3, 0.2, 0.1]), 0.0),
}


@pytest.mark.parametrize("case", EDGES, ids=str)
def test_edge_values(case):
    name, args, expected = EDGES[case]
    args = frozen(*args[:2]) + list(args[2:])
    ours = assert_like_reference(name, *args)
    assert ours == expected
    # The 11-point form's plain 0.0 when no threshold is reached.
    assert type(ours) is (float if case == "11-point-empty" else np.float64)


def test_column_without_positives_lowers_the_mean():
    y_true = np.array([[1, 0], [0, 0], [1, 0]])
    y_score = np.array([[0.9, 0.9], [0.1, 0.5], [0.8, 0.2]])
    mean, score = assert_like_reference("map_calculate", *frozen(y_true, y_score), return_ap=True)
    assert score.tolist() == [1.0, 0.0] and mean == 0.5


@pytest.mark.parametrize("return_ap, tuple_expected", [
    (True, True), (False, False), (1, True), (0, False), ("", False), (np.array([2]), True),
], ids=["True", "False", "1", "0", "empty-text", "array"])
def test_return_ap_is_tested_for_truth(return_ap, tuple_expected):
    y_true, y_score = ref.matrices(40, 4, seed=1)
    result = assert_like_reference("map_calculate", y_true, y_score, return_ap)
    assert isinstance(result, tuple) == tuple_expected


def test_no_columns_gives_numpys_nan_and_warnings():
    result = assert_like_reference("map_calculate", np.zeros((5, 0)), np.zeros((5, 0)), True)
    assert np.isnan(result[0]) and result[1].shape == (0,)


@pytest.mark.parametrize("distinct_threshold", [True, False, 0, 0.0, None, 1, "no", np.float64(0)],
                         ids=repr)
@pytest.mark.parametrize("use_07_metric", [0, "yes"])
def test_mode_switches(distinct_threshold, use_07_metric):
    y_true, y_score = ref.matrices(300, 1, ties=True, seed=2)
    assert_like_reference("precision_recall_one_class", y_true[:, 0], y_score[:, 0],
                          distinct_threshold)
    rec = np.sort(np.round(np.random.default_rng(4).random(50), 1))
    prec = np.random.default_rng(5).random(50)
    assert_like_reference("voc_ap", rec, prec, use_07_metric)


def label_variants(y_true):
    rng = np.random.default_rng(7)
    return {
        "int64": y_true,
        "float64": y_true.astype(np.float64),
        "bool": y_true.astype(bool),
        "uint8": y_true.astype(np.uint8),
        "int8": y_true.astype(np.int8),
        "weights": y_true * rng.random(y_true.shape),
        "big-ints": y_true * (2**62 + 12345),
        "big-uints": (y_true * (2**63 + 7)).astype(np.uint64),
        "float32": y_true.astype(np.float32),
        "nan-labels": np.where(rng.random(y_true.shape) < 0.01, np.nan, y_true),
        "infinite-labels": np.where(rng.random(y_true.shape) < 0.01, np.inf, y_true),
        "overflowing-labels": y_true * 1e308,
        "object": y_true.astype(object),
    }


def score_variants(y_score):
    rng = np.random.default_rng(8)
    with_nan = y_score.copy()
    with_nan[rng.random(y_score.shape) < 0.05] = np.nan
    return {
        "float64": y_score,
        "nan": with_nan,
        "signed-zeros": np.where(rng.random(y_score.shape) < 0.5, -0.0, 0.0) + np.round(y_score),
        "int64-beyond-2**53": (y_score * 8).astype(np.int64) + 2**60,
        "uint64": (y_score * 8).astype(np.uint64) + np.uint64(2**63),
        "bool": y_score > 0.7,
        "float32": y_score.astype(np.float32),
        "big-endian": y_score.astype(">f8"),
    }


SHAPES = [(1, 1), (7, 3), (300, 5), (2500, 3)]


@pytest.mark.parametrize("ties", [False, True], ids=["continuous", "ties"])
@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "%dx%d" % s)
@pytest.mark.parametrize("labels", list(label_variants(np.zeros((1, 1), int))))
def test_matrices_with_every_label_type(labels, shape, ties):
    y_true, y_score = ref.matrices(*shape, ties=ties, seed=shape[0])
    y_true, y_score = frozen(label_variants(y_true)[labels], y_score)
    assert_like_reference("map_calculate", y_true, y_score, True)
    assert_like_reference("precision_recall_one_class", y_true[:, 0], y_score[:, 0], False)


@pytest.mark.parametrize("every_sample", [False, True], ids=["distinct", "every-sample"])
@pytest.mark.parametrize("scores", list(score_variants(np.zeros((1, 1)))))
def test_columns_with_every_score_type(scores, every_sample):
    y_true, y_score = ref.matrices(2500, 3, ties=True, seed=11)
    y_true, y_score = frozen(y_true, score_variants(y_score)[scores])
    assert_like_reference("map_calculate", y_true, y_score, True)
    for c in range(3):
        assert_like_reference("precision_recall_one_class", y_true[:, c], y_score[:, c],
                              not every_sample)


LABEL_DTYPES = ["bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                "float16", "float32", "float64"]
SCORE_DTYPES = ["float16", "float32", "float64", "int64", "uint16", "bool"]
DTYPE_PAIRS = [(labels, scores, kind) for labels in LABEL_DTYPES for scores in SCORE_DTYPES
               for kind in ref.COLUMN_KINDS
               if kind in ("continuous", "ties", "weights") or "float" in labels + scores]


@pytest.mark.parametrize("labels, scores, kind", DTYPE_PAIRS,
                         ids=["-".join(pair) for pair in DTYPE_PAIRS])
def test_every_dtype_pair(labels, scores, kind):
    # Each step in the dtype NumPy's promotion gives it: float32 and float16
    # cumulative sums and recall divisions stay in their type, fps and the
    # precision are float64; NumPy's warnings where a step overflows.
    y_true, y_score = frozen(*ref.typed_matrices(300, 3, labels, scores, kind, seed=len(kind)))
    assert_like_reference("map_calculate", y_true, y_score, True)
    for distinct in (True, False):
        assert_like_reference("precision_recall_one_class", y_true[:, 0], y_score[:, 0], distinct)


@pytest.mark.parametrize("eps", [0.25, np.float64(0.25), 1e-3], ids=repr)
@pytest.mark.parametrize("dtype", ["float32", "float16"])
def test_a_float_keps_keeps_the_recall_in_the_labels_dtype(eps, dtype, monkeypatch):
    # tps[-1] + kEps is a float64 scalar, which the legacy value-based
    # casting of both legs' NumPy narrows to the tps' dtype in the division.
    monkeypatch.setattr(tm, "kEps", eps)
    monkeypatch.setattr(ref, "kEps", eps)
    y_true, y_score = frozen(*ref.typed_matrices(200, 3, dtype, dtype, "weights", seed=4))
    assert_like_reference("map_calculate", y_true, y_score, True)
    assert_like_reference("precision_recall_one_class", y_true[:, 2], y_score[:, 2], False)


class CountingNumpy:
    """numpy, counting the functions the module reads from it."""

    def __init__(self):
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(np, name)


@pytest.mark.parametrize("labels, scores", [
    ("float32", "float32"), ("int64", "float32"), ("float16", "float16"), ("bool", "float16"),
    ("float32", "float64"), ("float16", "int64"),
], ids=lambda dtype: dtype)
def test_float32_and_float16_columns_are_ranked_natively(labels, scores, monkeypatch):
    y_true, y_score = ref.typed_matrices(3000, 4, labels, scores, "weights", seed=6)
    expected = ref.map_calculate(y_true, y_score, True)
    counting = CountingNumpy()
    monkeypatch.setattr(tm, "np", counting)
    assert same(tm.map_calculate(y_true, y_score, True), expected)
    assert same(tm.precision_recall_one_class(y_true[:, 1], y_score[:, 1]),
                ref.precision_recall_one_class(y_true[:, 1], y_score[:, 1]))
    assert "argsort" not in counting.read and "cumsum" not in counting.read


def test_rebound_voc_ap_gets_the_recall_in_numpys_dtype(monkeypatch):
    seen, voc_ap = [], ref.voc_ap

    def recording_voc_ap(rec, prec, use_07_metric=False):
        seen.append((rec.dtype, prec.dtype))
        return voc_ap(rec, prec, use_07_metric)

    monkeypatch.setattr(tm, "voc_ap", recording_voc_ap)
    monkeypatch.setattr(ref, "voc_ap", recording_voc_ap)
    for labels in ("float16", "float32", "int64"):
        y_true, y_score = ref.typed_matrices(50, 1, labels, "float32", "weights", seed=3)
        assert same(tm.precision_recall_one_class(y_true[:, 0], y_score[:, 0]),
                    ref.precision_recall_one_class(y_true[:, 0], y_score[:, 0]))
    assert seen[0::2] == seen[1::2]
    assert [rec for rec, _ in seen[0::2]] == [np.float16, np.float32, np.float64]


@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a),
    lambda a: a[::2],
    lambda a: a[:, ::-1],
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
], ids=["fortran", "every-other-row", "reversed-columns", "strided-columns"])
def test_non_contiguous_views(view):
    y_true, y_score = ref.matrices(3000, 6, seed=3)
    assert_like_reference("map_calculate", *frozen(view(y_true), view(y_score)), True)
    assert_like_reference("precision_recall_one_class", view(y_true)[:, 1], view(y_score)[:, 1])


def test_long_columns_sum_in_numpys_blocks():
    # More than 8192 recall steps: np.sum adds its pairwise sums block by
    # block, and a changed NumPy buffer size changes the blocks.
    y_true, y_score = ref.matrices(30000, 2, seed=5, positives=0.6)
    assert_like_reference("map_calculate", y_true, y_score, True)
    with np.errstate():
        old = np.getbufsize()
        np.setbufsize(4096)
        try:
            assert_like_reference("precision_recall_one_class", y_true[:, 0], y_score[:, 0])
        finally:
            np.setbufsize(old)


CURVES = {
    "random": (np.sort(np.random.default_rng(1).random(400)), np.random.default_rng(2).random(400)),
    "nan-prec": (np.array([0.1, 0.5, 0.5, 1.0]), np.array([0.9, np.nan, 0.4, 0.2])),
    "nan-rec": (np.array([np.nan, 0.5, 1.0]), np.array([0.1, 0.3, 0.2])),
    "negative": (np.array([-0.5, 0.2]), np.array([-1.0, 0.5])),
    "infinite": (np.array([0.5, np.inf]), np.array([0.3, 0.2])),
    "int-arrays": (np.array([0, 1]), np.array([1, 1])),
    "float32": (np.array([0.25, 0.75], np.float32), np.array([1.0, 0.5], np.float32)),
    "lists": ([0.25, 0.75], [1.0, 0.5]),
    # Curves NumPy's way computes, its envelope in one call where that gives
    # the loop's values.
    "float32-long": (np.sort(np.random.default_rng(3).random(400)).astype(np.float32),
                     np.random.default_rng(4).random(400).astype(np.float32)),
    "nan-long": (np.linspace(0, 1, 50, dtype=np.float32),
                 np.where(np.arange(50) == 30, np.nan, np.linspace(1, 0, 50)).astype(np.float32)),
    "signed-zeros": (np.linspace(0, 1, 8, dtype=np.float32),
                     np.array([0.0, -0.0, 0.5, -0.0, 0.0, 0.0, -0.0, 0.0], np.float32)),
    "longdouble": (np.linspace(0, 1, 20, dtype=np.longdouble),
                   np.random.default_rng(5).random(20).astype(np.longdouble)),
    "complex": (np.linspace(0, 1, 20), np.random.default_rng(6).random(20) + 0.5j),
    "object": (np.linspace(0, 1, 6).astype(object), np.array([1, 1.0, 0.5, 0.5, 1, 0.2], object)),
}


@pytest.mark.parametrize("eleven_point", [False, True], ids=["all-point", "11-point"])
@pytest.mark.parametrize("curve", CURVES, ids=str)
def test_voc_ap_on_curves(curve, eleven_point):
    rec, prec = CURVES[curve]
    if isinstance(rec, np.ndarray):
        rec, prec = frozen(rec, prec)
    assert_like_reference("voc_ap", rec, prec, eleven_point)


@pytest.mark.parametrize("values", [
    [np.inf, np.inf, 0.2, 0.1], [0.3, -np.inf, -np.inf, 0.1],
], ids=["two-infinities", "two-negative-infinities"])
def test_numpys_warnings_and_error_settings(values):
    y_true, y_score = np.array([1, 0, 1, 0]), np.array(values)
    assert_like_reference("precision_recall_one_class", y_true, y_score)
    assert_like_reference("map_calculate", y_true[:, None], y_score[:, None])
    with np.errstate(invalid="raise"):
        assert_like_reference("precision_recall_one_class", y_true, y_score)


# Inputs that are not two vectors of one length: NumPy's error where it
# raises one, ValueError naming the lengths where it would score part.
MISMATCHES = {
    "labels-longer": ([1, 0, 1, 1, 0], [0.9, 0.3, 0.5],
                      "y_true length 5 is different from y_score length 3"),
    "labels-shorter": ([1, 0], [0.9, 0.3, 0.5], None),
    "empty-column": ([], [], None),
    "empty-scores": ([1], [], None),
    "two-dimensional-labels": ([[1, 0], [0, 1], [1, 1]], [0.9, 0.3, 0.5],
                               "y_true and y_score must be one-dimensional, not of shapes "
                               "(3, 2) and (3,)"),
    "zero-d-scores": ([1], 0.5, None),
}


@pytest.mark.parametrize("every_sample", [False, True], ids=["distinct", "every-sample"])
@pytest.mark.parametrize("case", MISMATCHES, ids=str)
def test_mismatched_columns(case, every_sample):
    y_true, y_score, message = MISMATCHES[case]
    y_true, y_score = frozen(y_true, y_score)
    theirs, _ = outcome(ref.precision_recall_one_class, y_true, y_score, not every_sample)
    ours, _ = outcome(tm.precision_recall_one_class, y_true, y_score, not every_sample)
    if isinstance(theirs, tuple):
        assert ours == theirs  # NumPy's own error is kept
    else:
        assert message is not None and ours == (ValueError, message)


@pytest.mark.parametrize("rec, prec, error", [
    ([0.2, 0.4, 1.0], [1.0, 0.5], None),
    ([0.2, 1.0], [1.0, 0.5, 0.2], ValueError),
    ([[0.2, 1.0]], [[1.0, 0.5]], None),
], ids=["rec-longer", "prec-longer", "two-dimensional"])
@pytest.mark.parametrize("eleven_point", [False, True], ids=["all-point", "11-point"])
def test_mismatched_curves(rec, prec, error, eleven_point):
    rec, prec = frozen(rec, prec)
    theirs, _ = outcome(ref.voc_ap, rec, prec, eleven_point)
    ours, _ = outcome(tm.voc_ap, rec, prec, eleven_point)
    if isinstance(theirs, tuple):
        assert ours == theirs
    else:
        assert ours[0] is ValueError and "rec" in ours[1] and "prec" in ours[1]


def test_shape_assertion():
    y_true, y_score = np.zeros((16, 2)), np.zeros((16, 3))
    with pytest.raises(AssertionError) as info:
        tm.map_calculate(y_true, y_score)
    assert str(info.value) == "y_true shape (16, 2) is different from y_score shape (16, 3)!"


def test_different_shapes_under_optimisation(python):
    code = """
import numpy as np
from tarquel.morvane.utils import tagging_metric as tm
cases = {
    "more-label-columns": (np.ones((4, 3)), np.ones((4, 2))),
    "fewer-label-columns": (np.ones((4, 2)), np.ones((4, 3))),
    "more-label-rows": (np.ones((6, 2)), np.ones((4, 2))),
    "fewer-label-rows": (np.ones((3, 2)), np.ones((4, 2))),
    "vectors": (np.ones(4), np.ones(4)),
    "three-dimensional": (np.ones((2, 2, 2)), np.ones((2, 2, 2))),
}
for name, (y_true, y_score) in cases.items():
    try:
        tm.map_calculate(y_true, y_score)
        print(name, "no error")
    except Exception as e:
        print(name, type(e).__name__, e)
"""
    run = python(code, "-O")
    assert run.returncode == 0, run.stderr
    lines = dict(line.split(" ", 1) for line in run.stdout.splitlines())
    assert lines["more-label-columns"] == (
        "ValueError y_true shape (4, 3) is different from y_score shape (4, 2)")
    assert lines["fewer-label-columns"].startswith("IndexError index 2 is out of bounds")
    assert lines["more-label-rows"] == "ValueError y_true length 6 is different from y_score length 4"
    assert lines["fewer-label-rows"].startswith("IndexError")
    assert lines["vectors"].startswith("IndexError too many indices")
    assert lines["three-dimensional"].startswith("ValueError y_true and y_score must be one-dimensional")


def test_rebound_globals_are_called(monkeypatch):
    y_true, y_score = ref.matrices(500, 4, seed=9)
    calls = []

    def counting_voc_ap(rec, prec, use_07_metric=False):
        calls.append(len(rec))
        return ref.voc_ap(rec, prec, use_07_metric)

    monkeypatch.setattr(tm, "voc_ap", counting_voc_ap)
    assert same(tm.map_calculate(y_true, y_score), ref.map_calculate(y_true, y_score))
    assert len(calls) == 4
    monkeypatch.setattr(tm, "precision_recall_one_class", lambda t, s: np.float64(len(t)))
    assert tm.map_calculate(y_true, y_score) == 500.0
    monkeypatch.undo()
    monkeypatch.setattr(tm, "kEps", np.float64(0.25))
    monkeypatch.setattr(ref, "kEps", np.float64(0.25))
    assert_like_reference("map_calculate", y_true, y_score, True)
    monkeypatch.setattr(tm, "kEps", np.float32(0.25))
    monkeypatch.setattr(ref, "kEps", np.float32(0.25))
    assert_like_reference("map_calculate", y_true.astype(np.float32), y_score, True)


def test_one_core_many_cores_and_threads_agree():
    y_true, y_score = ref.matrices(4000, 24, seed=12)
    expected = ref.map_calculate(y_true, y_score, True)
    results = []
    threads = [threading.Thread(target=lambda: results.append(tm.map_calculate(y_true, y_score, True)))
               for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    cpus = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cpus)})
    try:
        results.append(tm.map_calculate(y_true, y_score, True))
    finally:
        os.sched_setaffinity(0, cpus)
    assert len(results) == 4 and all(same(r, expected) for r in results)


def test_tall_matrices_go_in_groups_of_columns():
    # Columns of 250,000 rows are copied a group at a time (64 MB per
    # group); every group gives the per-column results.
    y_true, y_score = ref.matrices(250_000, 17, ties=True, seed=13)
    mean, score = tm.map_calculate(y_true, y_score, True)
    columns = [tm.precision_recall_one_class(y_true[:, c], y_score[:, c]) for c in range(17)]
    assert score.tolist() == columns
    assert same(mean, np.average(np.array(columns)))
