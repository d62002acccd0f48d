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
