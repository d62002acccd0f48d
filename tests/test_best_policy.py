"""Choosing the best trial from the result traces."""

import glob
import logging
import os
import textwrap

import pytest

import tarquel.morvane.utils.policy_tools as pt

MODULE = "tarquel.morvane.utils.policy_tools"


def put_trace(root, number, rewards, log=True, column="val_acc"):
    lines = ["training_iteration,%s" % column] + [
        "%d,%s" % (i + 1, r) for i, r in enumerate(rewards)]
    (root / ("pbt_%d_result_trace.csv" % number)).write_text("\n".join(lines) + "\n")
    if log:
        (root / ("pbt_policy_%05d.txt" % number)).write_text("")


def listing(root):
    return [int(os.path.basename(p).split("_")[1])
            for p in glob.glob(os.path.join(str(root), "pbt_*_result_trace.csv"))]


def test_highest_reward_wins_and_is_logged(tmp_path, caplog):
    put_trace(tmp_path, 3, [0.2, 0.5, 0.4])
    put_trace(tmp_path, 12, [0.9, 0.1])
    put_trace(tmp_path, 4, [0.7])
    with caplog.at_level(logging.INFO, logger=MODULE):
        result = pt.get_best_policy(str(tmp_path))
    path = os.path.join(str(tmp_path), "pbt_policy_00012.txt")
    assert result == (path, 12) and type(result) is tuple
    assert caplog.messages == ["best policy file:%s, val_acc:0.9" % path]


def test_relative_work_home(tmp_path, monkeypatch, caplog):
    (tmp_path / "ws").mkdir()
    put_trace(tmp_path / "ws", 12, [0.9])
    monkeypatch.chdir(tmp_path)
    with caplog.at_level(logging.INFO, logger=MODULE):
        assert pt.get_best_policy("ws") == ("ws/pbt_policy_00012.txt", 12)
    assert caplog.messages == ["best policy file:ws/pbt_policy_00012.txt, val_acc:0.9"]


def test_equal_maxima_later_listing_wins(tmp_path):
    put_trace(tmp_path, 1, [0.5])
    put_trace(tmp_path, 2, [0.5])
    assert pt.get_best_policy(str(tmp_path))[1] == listing(tmp_path)[-1]


@pytest.mark.parametrize("traces, best", [
    ({1: ([0.0], True)}, 1),
    ({1: ([0.9], False), 2: ([0.3], True)}, 2),
    ({1: ([], True), 2: ([0.1], True)}, 2),
    ({1: ([-0.5], True), 2: ([0.0, -1], True)}, 2),
    ({123456: ([0.4], True)}, 123456),
], ids=["zero-qualifies", "log-gone-passed-over", "empty-trace-never-wins",
        "negative-never-wins", "six-digits"])
def test_choice(tmp_path, traces, best):
    for number, (rewards, log) in traces.items():
        put_trace(tmp_path, number, rewards, log=log)
    assert pt.get_best_policy(work_home=str(tmp_path), reward_attr="val_acc", epochs=1,
                              cls_prefix="unused") == (
        os.path.join(str(tmp_path), "pbt_policy_%05d.txt" % best), best)


@pytest.mark.parametrize("traces", [{}, {1: ([-0.1], True)}, {1: ([0.9], False)}],
                         ids=["empty-dir", "all-negative", "no-exploit-log"])
def test_nothing_chosen(tmp_path, traces):
    for number, (rewards, log) in traces.items():
        put_trace(tmp_path, number, rewards, log=log)
    with pytest.raises(AssertionError) as info:
        pt.get_best_policy(str(tmp_path))
    assert str(info.value) == "no policy txt:None"


def test_nothing_chosen_without_assertions(tmp_path, python):
    code = textwrap.dedent(f"""
        import logging
        import tarquel.morvane.utils.policy_tools as pt
        pt.logger.addHandler(logging.StreamHandler())
        pt.logger.setLevel(logging.INFO)
        print(pt.get_best_policy({str(tmp_path)!r}))
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "(None, 0)\n"
    assert result.stderr == "best policy file:None, val_acc:0\n"


def test_unreadable_trace_fails_even_without_log(tmp_path):
    import pandas as pd
    put_trace(tmp_path, 1, [0.5])
    (tmp_path / "pbt_2_result_trace.csv").write_text("")
    with pytest.raises(pd.errors.EmptyDataError):
        pt.get_best_policy(str(tmp_path))


def test_missing_column(tmp_path):
    put_trace(tmp_path, 1, [0.5], column="val_map")
    with pytest.raises(KeyError):
        pt.get_best_policy(str(tmp_path))
    assert pt.get_best_policy(str(tmp_path), reward_attr="val_map")[1] == 1
