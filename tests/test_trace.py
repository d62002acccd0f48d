"""Reward traces along each trial's exploit steps."""

import glob
import os
import textwrap

import pandas as pd
import pytest

import tarquel.morvane.utils.policy_tools as pt

P = [0.1, 1, 0.2, 2]   # the clone source's policy before the step
N = [0.3, 3, 0.4, 4]   # the policy the lineage goes on with
Q = [0.5, 5, 0.6, 6]   # some other trial's own policy


def lines(first, last, policy, base=0.0):
    return [(it, round(base + it / 100, 4), policy) for it in range(first, last + 1)]


def expected_csv(rows, reward_attr="val_acc"):
    frame = pd.DataFrame({"training_iteration": [r[0] for r in rows],
                          reward_attr: [r[1] for r in rows]})
    return frame.to_csv(index=False, header=True)


@pytest.fixture
def one_step(search_dir):
    """Trial 2 took trial 1's state at iteration 3 and went on with N."""
    search_dir.trial(1, lines(1, 3, P) + lines(4, 6, Q))
    search_dir.trial(2, lines(1, 3, Q, base=0.5) + lines(4, 6, N, base=0.2))
    search_dir.exploit_log(2, [(2, 1, 3, 3, P, N)])
    return search_dir


def test_one_step_gives_two_segments(one_step):
    assert pt.trace_trial_sched(str(one_step.root), schedule_epoch=6) is None
    rows = lines(1, 3, P) + lines(4, 6, N, base=0.2)
    assert one_step.trace_path(2).read_text() == expected_csv([r[:2] for r in rows])
    # Trial 1 has no exploit log: no trace.
    assert not one_step.trace_path(1).exists()


def test_keywords_and_reward_attr(search_dir):
    search_dir.trial(1, lines(1, 2, P), reward_attr="val_map", dirname="Trial_1_x")
    search_dir.exploit_log(1, [(1, 1, 1, 1, P, P)])
    pt.trace_trial_sched(work_home=str(search_dir.root), cls_prefix="Trial",
                         reward_attr="val_map", schedule_epoch=2)
    assert search_dir.trace_path(1).read_text() == expected_csv(
        [(1, 0.01), (2, 0.02)], "val_map")


@pytest.mark.parametrize("trial2_lines, schedule_epoch, expected", [
    (lines(1, 3, Q) + lines(4, 5, N), 6, [1, 2, 3, 4, 5]),
    (lines(1, 3, Q) + lines(4, 4, N) + lines(5, 6, Q), 6, [1, 2, 3, 4]),
    (lines(1, 3, Q) + lines(4, 6, N), 3, [1, 2, 3]),
    (lines(1, 3, Q) + lines(4, 6, N), 2, [1, 2, 3]),
], ids=["final-trial-stopped-early", "final-policy-changes", "schedule-at-last-step",
        "schedule-below-last-step"])
def test_final_segment_ends(search_dir, trial2_lines, schedule_epoch, expected):
    search_dir.trial(1, lines(1, 6, P))
    search_dir.trial(2, trial2_lines)
    search_dir.exploit_log(2, [(2, 1, 3, 3, P, N)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=schedule_epoch)
    assert [it for it, _ in search_dir.trace_rows(2)] == expected


def test_source_stopped_before_step_leaves_gap(search_dir):
    search_dir.trial(1, lines(1, 2, P))           # stopped at 2, the step says 4
    search_dir.trial(2, lines(1, 6, N))
    search_dir.exploit_log(2, [(2, 1, 4, 4, P, N)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=6)
    assert [it for it, _ in search_dir.trace_rows(2)] == [1, 2, 5, 6]


def test_repeated_iteration_and_retraced_iterations(search_dir):
    # Trial 1 reports iteration 2 twice under P; the second step's clone
    # epochs (1) lie below the next iteration, so 2 is traced again.
    search_dir.trial(1, [(1, 0.1, P), (2, 0.2, P), (2, 0.25, P), (3, 0.3, P)])
    search_dir.trial(3, lines(1, 4, N))
    search_dir.exploit_log(3, [(3, 1, 2, 2, P, P), (3, 1, 1, 1, P, N)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=3)
    assert search_dir.trace_rows(3) == [(1, 0.1), (2, 0.2), (2, 0.25), (2, 0.02), (3, 0.03)]


def test_policies_match_by_list_equality(search_dir):
    # 1 == 1.0 in the lines; the exploit log writes the ints.
    search_dir.trial(1, lines(1, 2, [0.1, 1.0, 0.2, 2.0]))
    search_dir.exploit_log(1, [(1, 1, 1, 1, P, P)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    assert len(search_dir.trace_rows(1)) == 2


def test_literal_log_with_text_numbers(search_dir):
    search_dir.trial(1, lines(1, 3, P))
    search_dir.trial(2, lines(1, 3, N))
    search_dir.exploit_log(2, [("2", "01", 2.0, "2", P, N)], literal=True)
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=3)
    assert search_dir.trace_rows(2) == [(1, 0.01), (2, 0.02), (3, 0.03)]


def test_trial_numbers_name_files(search_dir):
    search_dir.trial(123456, lines(1, 2, P), dirname="RayModel_123456_a")
    search_dir.exploit_log(123456, [(123456, 123456, 1, 1, P, P)])
    search_dir.trial(7, lines(1, 2, P), dirname="RayModel_007_b")
    (search_dir.root / "pbt_policy_00007.txt").write_text(
        (search_dir.root / "pbt_policy_123456.txt").read_text().replace("123456", "7"))
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    assert os.path.exists(search_dir.root / "pbt_policy_123456.txt")
    assert search_dir.trace_rows(123456) == [(1, 0.01), (2, 0.02)]
    assert search_dir.trace_rows(7) == [(1, 0.01), (2, 0.02)]


def test_same_trial_number_twice_later_listing_wins(search_dir):
    search_dir.trial(5, lines(1, 2, P, base=0.1), dirname="RayModel_5_a")
    search_dir.trial(5, lines(1, 2, P, base=0.7), dirname="RayModel_05_b")
    search_dir.exploit_log(5, [(5, 5, 1, 1, P, P)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    later = glob.glob(os.path.join(str(search_dir.root), "RayModel_*/result.json"))[-1]
    base = 0.1 if "_a" in later else 0.7
    assert search_dir.trace_rows(5) == [(1, round(base + 0.01, 4)), (2, round(base + 0.02, 4))]


def test_no_matched_line_writes_header_only(search_dir):
    # Trial 1's lines carry another policy from the start: nothing matches in
    # the final segment. Its trace keeps both columns, reads back, never wins.
    search_dir.trial(1, lines(1, 2, Q))
    search_dir.exploit_log(1, [(1, 1, 0, 0, P, P)])
    search_dir.trial(2, lines(1, 2, P))
    search_dir.exploit_log(2, [(2, 2, 1, 1, P, P)])
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    assert search_dir.trace_path(1).read_text() == "training_iteration,val_acc\n"
    assert pt.get_best_policy(str(search_dir.root)) == (
        os.path.join(str(search_dir.root), "pbt_policy_00002.txt"), 2)


def test_exploit_log_without_records_is_skipped(search_dir):
    search_dir.trial(1, lines(1, 2, P))
    (search_dir.root / "pbt_policy_00001.txt").write_text("\n")
    pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    assert not search_dir.trace_path(1).exists()


def test_stale_trace_of_trial_without_log_stays(search_dir):
    search_dir.trial(1, lines(1, 2, P))
    search_dir.trace_path(1).write_text("old")
    pt.trace_trial_sched(str(search_dir.root))
    assert search_dir.trace_path(1).read_text() == "old"


def test_no_result_logs_writes_nothing(tmp_path):
    assert pt.trace_trial_sched(str(tmp_path)) is None
    assert os.listdir(tmp_path) == []


def test_mismatch_in_a_step_segment_is_an_assertion(search_dir):
    search_dir.trial(1, lines(1, 1, P) + lines(2, 3, Q))  # P stops at 1, the step says 3
    search_dir.trial(2, lines(1, 4, N))
    search_dir.exploit_log(2, [(2, 1, 3, 3, P, N)])
    with pytest.raises(AssertionError) as info:
        pt.trace_trial_sched(str(search_dir.root), schedule_epoch=4)
    assert str(info.value) == "trial_res_trace wrong"
    assert not search_dir.trace_path(2).exists()


def test_mismatch_without_assertions_goes_on(search_dir, python):
    search_dir.trial(1, lines(1, 1, P) + lines(2, 3, Q))
    search_dir.trial(2, lines(1, 4, N))
    search_dir.exploit_log(2, [(2, 1, 3, 3, P, N)])
    code = textwrap.dedent(f"""
        import tarquel.morvane.utils.policy_tools as pt
        pt.trace_trial_sched({str(search_dir.root)!r}, schedule_epoch=4)
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert search_dir.trace_rows(2) == [(1, 0.01), (4, 0.04)]


def test_failure_keeps_traces_already_written(search_dir):
    search_dir.trial(1, lines(1, 2, P))
    search_dir.trial(2, lines(1, 2, P))
    search_dir.exploit_log(1, [(1, 1, 1, 1, P, P)])
    search_dir.exploit_log(2, [(2, 9, 1, 1, P, P)])   # no trial 9
    order = [int(p.split("RayModel_")[1].split("_")[0])
             for p in glob.glob(os.path.join(str(search_dir.root), "RayModel_*/result.json"))]
    with pytest.raises(KeyError) as info:
        pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)
    assert info.value.args == (9,)
    assert search_dir.trace_path(1).exists() == (order[0] == 1)
    assert not search_dir.trace_path(2).exists()


@pytest.mark.parametrize("content, error", [
    ("\n", ValueError),
    ('{"training_iteration": 1, "val_acc": 0.1}\n', KeyError),
    ('{"training_iteration": 1, "config": {"search_space": {"hp_policy": []}}}\n', KeyError),
    ("{not json}\n", ValueError),
], ids=["blank-line", "no-config", "no-reward", "not-json"])
def test_bad_result_log(search_dir, content, error):
    search_dir.trial(1, lines(1, 1, P))
    (search_dir.root / "RayModel_1_lr=0.1" / "result.json").write_text(content)
    with pytest.raises(error):
        pt.trace_trial_sched(str(search_dir.root))


def test_trial_directory_without_digits(search_dir):
    search_dir.trial(1, lines(1, 1, P), dirname="RayModel_x")
    with pytest.raises(IndexError):
        pt.trace_trial_sched(str(search_dir.root))


def test_source_without_lines(search_dir):
    search_dir.trial(1, [])
    search_dir.trial(2, lines(1, 2, N))
    search_dir.exploit_log(2, [(2, 1, 1, 1, P, N)])
    with pytest.raises(ValueError):
        pt.trace_trial_sched(str(search_dir.root), schedule_epoch=2)


@pytest.mark.parametrize("result, error", [
    (None, TypeError),
    (([],), ValueError),
    (([], [], []), ValueError),
], ids=["not-iterable", "one-item", "three-items"])
def test_parse_log_result_must_unpack_into_two(one_step, monkeypatch, result, error):
    monkeypatch.setattr(pt, "parse_log", lambda path, schedule_epoch: result)
    with pytest.raises(error):
        pt.trace_trial_sched(str(one_step.root), schedule_epoch=6)


def test_parse_log_called_with_path_and_schedule_epoch(one_step, monkeypatch):
    calls = []
    real = pt.parse_log

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(pt, "parse_log", spy)
    pt.trace_trial_sched(str(one_step.root), schedule_epoch=6)
    assert calls == [((os.path.join(str(one_step.root), "pbt_policy_00002.txt"), 6), {})]


@pytest.mark.parametrize("attr, value, error", [
    ("clone_trial_epochs", "three", ValueError),
    ("clone_trial_epochs", None, TypeError),
    ("old_config", {}, KeyError),
    ("new_config", {"search_space": {}}, KeyError),
], ids=["epochs-not-a-number", "epochs-none", "no-search-space", "no-hp-policy"])
def test_bad_records(one_step, monkeypatch, attr, value, error):
    real = pt.parse_log

    def patched(path, schedule_epoch):
        policy, records = real(path, schedule_epoch)
        setattr(records[0], attr, value)
        return policy, records

    monkeypatch.setattr(pt, "parse_log", patched)
    with pytest.raises(error):
        pt.trace_trial_sched(str(one_step.root), schedule_epoch=6)


def awkward_floats():
    import random
    import struct
    rng = random.Random(7)
    values = [0.1, 1.0, -0.0, 0.0, 1e16, 9999999999999998.0, 1e-4, 9.999e-5, 1e-5, 5e-324,
              1.7976931348623157e308, 0.30000000000000004, 123456789012345.67, -2.5e-7]
    while len(values) < 400:
        v = struct.unpack("d", struct.pack("Q", rng.getrandbits(64)))[0]
        if v == v and abs(v) != float("inf"):
            values.append(v)
        values.append(rng.random() * 10 ** rng.randint(-20, 20))
    return values


@pytest.mark.parametrize("rewards, reward_attr", [
    (awkward_floats(), "val_acc"),
    ([1, 2, 3], "val_acc"),
    ([1, 0.5, 2], "val_acc"),
    ([0.5, float("nan"), float("inf"), -float("inf")], "val_acc"),
    ([True, False], "val_acc"),
    ([0.25, 0.5], "val,\"acc\""),
    ([0.25, 0.5], "Genauigkeit-ä"),
    ([0.25, 0.5], " val acc "),
], ids=["floats", "ints", "ints-and-floats", "non-finite", "bools", "header-needs-quotes",
        "non-ascii-header", "spaces-in-header"])
def test_trace_bytes_are_pandas_to_csv(search_dir, rewards, reward_attr):
    search_dir.trial(1, [(i + 1, r, P) for i, r in enumerate(rewards)], reward_attr=reward_attr)
    search_dir.exploit_log(1, [(1, 1, 1, 1, P, P)])
    pt.trace_trial_sched(str(search_dir.root), reward_attr=reward_attr,
                         schedule_epoch=len(rewards))
    frame = pd.DataFrame({"training_iteration": list(range(1, len(rewards) + 1)),
                          reward_attr: rewards})
    assert search_dir.trace_path(1).read_bytes() == frame.to_csv(
        index=False, header=True).encode("utf-8")
