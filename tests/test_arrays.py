"""The common layer's array reading and lock-released loops, through the
test-only module array_probe."""

import functools
import operator
import threading

import numpy as np
import pytest

from tarquel.morvane._testing import array_probe


def unaligned_float64(n):
    raw = np.zeros(n * 8 + 1, np.uint8)
    view = np.frombuffer(raw.data, dtype=np.float64, count=n, offset=1)
    view.flags.writeable = True  # a view of raw's memory, one byte off
    view[:] = np.arange(n) * 1.5
    assert not view.flags.aligned
    return view


class Sub(np.ndarray):
    """A subclass: read as the base class."""


BASE = np.arange(24, dtype=np.float64).reshape(4, 6) * 1.25 - 7
CASES = {
    "c-contiguous": BASE,
    "transposed": BASE.T,
    "every-other-row": BASE[::2],
    "reversed-columns": BASE[:, ::-1],
    "broadcast": np.broadcast_to(BASE[0], (3, 6)),
    "column-view": BASE[:, 2],
    "empty": np.zeros((0, 3)),
    "zero-d": np.array(3.5),
    "numpy-scalar": np.float64(-2.0),
    "big-endian": BASE.astype(">f8"),
    "float32": BASE.astype(np.float32),
    "float16": BASE.astype(np.float16),
    "int16": np.arange(-5, 5, dtype=np.int16),
    "bool": np.array([True, False, True]),
    "uint64-large": np.array([2**64 - 1, 2**53 + 1], dtype=np.uint64),
    "object": np.array([1, 2.5, 3], dtype=object),
    "list": [[1, 2], [3, 4]],
    "subclass": BASE.view(Sub),
    "unaligned": unaligned_float64(5),
}


@pytest.mark.parametrize("dtype", ["float64", "int64", "uint8"])
@pytest.mark.parametrize("case", CASES, ids=str)
def test_read_gives_numpy_conversion_without_touching_the_input(case, dtype):
    value = CASES[case]
    if case == "object" and dtype.startswith("u"):
        pytest.skip("no such conversion wanted")
    before = np.array(value, copy=True)
    with np.errstate(all="ignore"):
        expected = np.require(value, dtype, ["C", "A", "E"])
        shape, content, shared = array_probe.read(value, dtype)
    assert shape == expected.shape
    assert content == expected.tobytes()
    # Memory is shared exactly when nothing had to be converted.
    assert shared == (expected is value)
    assert np.array_equal(np.asarray(value), before)
    if isinstance(value, np.ndarray):
        assert value.dtype == before.dtype


def test_read_passes_numpy_errors_on():
    with pytest.raises(ValueError, match="could not convert"):
        array_probe.read(np.array(["x"], dtype=object), "float64")


@pytest.mark.parametrize("value, expected", [
    (np.zeros((2, 3), np.int32), (True, (2, 3), "i", 4)),
    (np.array(1.5), (True, (), "f", 8)),
    (np.zeros((1, 2), np.int64).view(Sub), (False, (1, 2), "i", 8)),
    (np.ma.array([True]), (False, (1,), "b", 1)),
    ([1.0, 2.0], (False, (), "", 0)),
], ids=["ndarray", "zero-d", "subclass", "masked", "list"])
def test_info(value, expected):
    assert array_probe.info(value) == expected


@pytest.mark.parametrize("threads", [1, 2, 7])
@pytest.mark.parametrize("shape", [(1000, 13), (3, 1), (0, 4), (5, 0)], ids=str)
def test_parallel_columns_give_the_serial_result(shape, threads):
    rng = np.random.default_rng(3)
    matrix = np.asfortranarray(rng.standard_normal(shape) * 1e6)
    sums = array_probe.column_sums(matrix, threads)
    assert sums.dtype == np.float64 and sums.shape == (shape[1],)
    expected = [functools.reduce(operator.add, matrix[:, c].tolist(), 0.0) for c in range(shape[1])]
    assert sums.tolist() == expected


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("kind, error, message", [
    ("value", ValueError, "task 37 failed"),
    ("index", IndexError, "task 37 out of range"),
    ("memory", MemoryError, ""),
    ("other", SystemError, "task 37 broke"),
])
def test_a_failing_loop_raises_once_the_lock_is_held(kind, error, message, threads):
    with pytest.raises(error) as info:
        array_probe.failing_loop(200, 37, kind, threads)
    assert str(info.value) == message
    # Nothing is left behind: the next loop runs every task.
    assert array_probe.failing_loop(200, 10**6, kind, threads) == 200


def test_the_lock_is_released_while_the_loop_runs():
    flag = np.zeros(1, np.uint8)
    setter = threading.Thread(target=flag.__setitem__, args=(0, 1))
    # The setter is a Python thread: it can only run while the loop does
    # not hold the interpreter lock.
    timer = threading.Timer(0.05, setter.start)
    timer.start()
    assert array_probe.wait_released(flag, 30.0) is True
    timer.join()
    setter.join()
