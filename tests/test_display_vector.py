"""The display vector of a schedule."""

import copy

import numpy as np
import pytest

import tarquel.morvane.utils.policy_tools as pt


def test_worked_example():
    policy = [(10, [0.2, 4, 0.4, 4]), (30, [0.6, 8, 0.8, 4])]
    before = copy.deepcopy(policy)
    shown = pt.calculate_show_scheduler(policy)
    assert shown == [0.6, 5.0]
    assert type(shown) is list and all(type(v) is np.float64 for v in shown)
    assert policy == before


@pytest.mark.parametrize("policy, repeat, expected", [
    ([(1, [0.2, 1]), (1, [0.3, 2])], 1, [0.2, 1.0]),
    ([(1, [0.25, 5.5, 0.35, 0.99, 0.45, -1.5, 0.05, 0])], 1, [0.2, 5.0, 0.4, 0.0, 0.4, -1.0, 0.0, 0.0]),
    ([(2, [0.2, 2, 0.4, 4, 9])], 2, [0.3, 3.0]),
    ([(1, [0.2, 2])], 3, []),
    (iter([(1, [0.5, 7])]), 1, [0.5, 7.0]),
], ids=["repeat-1", "round-half-even-and-truncate", "tail-left-out", "repeat-above-length",
        "any-iterable"])
def test_cases(policy, repeat, expected):
    assert pt.calculate_show_scheduler(policy=policy, operators_repeat=repeat) == expected


@pytest.mark.parametrize("policy, repeat, error", [
    ([], 2, ValueError),
    ([(1, [0.1, 1]), (1, [0.1, 1, 0.2, 2])], 1, ValueError),
    ([(1, [0.1, 1], 3)], 1, ValueError),
    ([(1, [0.1, 1])], 0, ZeroDivisionError),
    ([(1, [0.1, 1])], -1, ValueError),
    ([(1, [0.1, 1])], 1.0, TypeError),
], ids=["empty", "different-lengths", "three-values", "repeat-0", "repeat-negative",
        "repeat-float"])
def test_failures(policy, repeat, error):
    with pytest.raises(error):
        pt.calculate_show_scheduler(policy, repeat)


def test_epochs_adding_up_to_zero_is_an_error():
    with pytest.raises(ValueError, match="add up to 0"):
        pt.calculate_show_scheduler([(0, [0.1, 1]), (0, [0.2, 2])])
    with pytest.raises(ValueError, match="add up to 0"):
        pt.calculate_show_scheduler([(2, [0.1, 1]), (-2, [0.2, 2])], 1)


def stacked_slices(policy, repeat):
    """The display vector made as the blocks are described: one slice each."""
    total = sum(e for e, _ in policy)
    mean = np.sum(np.stack([np.array(v) * e for e, v in policy], axis=0), axis=0) / total
    block = len(mean) // repeat
    shown = np.mean(np.stack([mean[i * block:(i + 1) * block] for i in range(repeat)], axis=0),
                    axis=0)
    shown[::2] = np.round(shown[::2], 1)
    shown[1::2] = shown[1::2].astype(np.int64)
    return list(shown)


@pytest.mark.parametrize("seed", range(6))
def test_blocks_as_rows_equal_one_slice_per_block(seed):
    rng = np.random.default_rng(seed)
    length = int(rng.integers(1, 40))
    policy = [(int(rng.integers(1, 30)), list(rng.random(length) * 10)) for _ in range(5)]
    for repeat in {1, 2, 3, length, length + 1}:
        assert pt.calculate_show_scheduler(policy, repeat) == stacked_slices(policy, repeat)
