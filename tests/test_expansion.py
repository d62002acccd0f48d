"""Per-epoch expansion of a parsed user-policy document."""

import copy
import json
import logging
import os
import textwrap

import pytest

import tarquel.morvane.utils.policy_tools as pt
from conftest import run_python

MODULE = "tarquel.morvane.utils.policy_tools"


def entry(start, end, *pairs):
    e = {"config": [{"name": "op%d" % i, "prob": p, "magtitude": m}
                    for i, (p, m) in enumerate(pairs)]}
    if start is not None:
        e["start_epoch"] = start
    if end is not None:
        e["end_epoch"] = end
    return e


A = entry(0, 9, (0.1, 1), (0.2, 2))
B = entry(10, 49, (0.3, 3), (0.4, 4))
VA, VB = [0.1, 1, 0.2, 2], [0.3, 3, 0.4, 4]


def pba(*entries, schedule_epoch=50):
    return {"morvane_mode": "PBA", "schedule": list(entries), "operators": ["op0", "op1"],
            "schedule_epoch": schedule_epoch, "best_trial_num": 1, "task_type": "classifier"}


def runs(vectors):
    """[(vector, count)] for consecutive runs of one and the same object."""
    out = []
    for v in vectors:
        if out and out[-1][0] is v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return [(list(v), n) for v, n in out]


@pytest.mark.parametrize("entries, schedule_epoch, train_epochs, expected, debug", [
    ((A, B), 50, None, [(VA, 10), (VB, 40)], ["final len 50"]),
    ((A, B), 50, 100, [(VA, 20), (VB, 80)], ["final len 100"]),
    # 50 * (29 / 50) is a hair under 29 in double precision: still 29 epochs.
    ((A, B), 50, 29, [(VA, 5), (VB, 24)],
     ["len: 28, remaining: 28.999999999999996", "final len 29"]),
    ((A, B), 50, 57, [(VA, 11), (VB, 46)],
     ["len: 56, remaining: 56.99999999999999", "final len 57"]),
    ((A, B), 50, 58, [(VA, 11), (VB, 47)],
     ["len: 57, remaining: 57.99999999999999", "final len 58"]),
    ((A, B), 50, 0, [], ["final len 0"]),
    ((entry(0, 39, (0.1, 1)),), 50, None, [([0.1, 1], 50)],
     ["len: 40, remaining: 50", "final len 50"]),
    ((entry(None, None, (0.1, 1)),), 50, None, [([0.1, 1], 51)], ["final len 51"]),
    ((entry(0, 49, (0.1, 1)), entry(0, 49, (0.2, 2))), 50, None,
     [([0.1, 1], 50), ([0.2, 2], 50)], ["final len 100"]),
    ((entry(40, 49, (0.2, 2)), entry(0, 39, (0.1, 1))), 50, None,
     [([0.2, 2], 10), ([0.1, 1], 40)], ["final len 50"]),
    ((entry(5, 4, (0.2, 2)), entry(0, 2, (0.1, 1))), 3, None, [([0.1, 1], 3)],
     ["final len 3"]),
    ((), 0, None, [], ["final len 0"]),
], ids=["as-laid-out", "doubled", "29-epochs", "57-epochs", "58-epochs", "zero-epochs",
        "short-schedule-filled", "no-epoch-keys", "overlap-kept", "list-order",
        "reversed-entry-empty", "empty-schedule"])
def test_expansion(caplog, entries, schedule_epoch, train_epochs, expected, debug):
    doc = pba(*entries, schedule_epoch=schedule_epoch)
    before = copy.deepcopy(doc)
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        assert pt.parse_user_policy(doc, train_epochs) is doc
    assert runs(doc["hp_policy"]) == expected
    assert caplog.messages == debug
    del doc["hp_policy"]
    assert doc == before


def test_fill_repeats_the_last_entrys_object():
    epochs = pt.parse_user_policy_schedule(pba(A, entry(10, 19, (0.5, 5))), 50)
    assert len(epochs) == 50 and len({id(v) for v in epochs[10:]}) == 1
    epochs[10].append("shared")
    assert epochs[49][-1] == "shared" and epochs[0][-1] != "shared"


def test_schedule_function_with_float_multiplier(caplog):
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        epochs = pt.parse_user_policy_schedule(
            policy={"schedule": [entry(0, 3, (0.1, 1))]}, schedule_epoch=5, multiplier=2.0)
    assert len(epochs) == 10
    assert caplog.messages == ["len: 8, remaining: 10.0", "final len 10"]


def test_values_are_the_documents_own():
    prob, mag = 0.30000000000000004, 7
    epochs = pt.parse_user_policy_schedule({"schedule": [entry(0, 0, (prob, mag))]}, 1)
    assert epochs == [[prob, mag]] and type(epochs[0][1]) is int


def test_fastaa_keeps_the_schedule_object(caplog):
    schedule = [["anything"]]
    doc = {"morvane_mode": "FastAA", "schedule": schedule}
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        assert pt.parse_user_policy(policy=doc, train_epochs=999)["hp_policy"] is schedule
    assert caplog.messages == []


@pytest.mark.parametrize("doc, train_epochs, error", [
    ({}, None, KeyError),
    ({"morvane_mode": "PBA", "schedule_epoch": 5}, None, NotImplementedError),
    ({"morvane_mode": "PBA", "schedule": []}, None, KeyError),
    (pba(A), "many", ValueError),
    (pba(A), [], TypeError),
    (pba(A, schedule_epoch=0), 10, ZeroDivisionError),
    ({"morvane_mode": "pba", "schedule": []}, None, NotImplementedError),
    ({"morvane_mode": None}, None, NotImplementedError),
    ({"morvane_mode": "FastAA"}, None, KeyError),
    (pba({"start_epoch": 0}), None, KeyError),
    (pba(entry(0, 1, (0.1, 1)) | {"config": [{"prob": 0.1}]}), None, KeyError),
    (pba(["not", "a", "mapping"]), None, AttributeError),
    (pba(schedule_epoch=3), None, IndexError),
], ids=["no-mode", "pba-without-schedule", "pba-without-schedule-epoch", "epochs-text",
        "epochs-list", "zero-schedule-epoch", "lower-case-mode", "mode-none",
        "fastaa-without-schedule", "entry-without-config", "setting-without-magtitude",
        "entry-not-mapping", "empty-schedule-to-fill"])
def test_failures_leave_the_document_unchanged(doc, train_epochs, error):
    before = copy.deepcopy(doc)
    with pytest.raises(error) as info:
        pt.parse_user_policy(doc, train_epochs)
    if error is NotImplementedError:
        assert info.value.args == ()
    assert doc == before


def test_schedule_function_needs_a_schedule():
    with pytest.raises(KeyError):
        pt.parse_user_policy_schedule({}, 5)


@pytest.mark.parametrize("epochs, multiplier, expected", [
    (3, 0.5, 1), (10, 0.29999, 2), (50, 0.58, 29), (7, 1, 7), (-3, 2.0, 0)],
    ids=["half-cut", "well-below-whole", "hair-below-whole", "int-product", "negative"])
def test_entry_counts_cut_the_fraction(epochs, multiplier, expected):
    # The schedule epoch 0 keeps the fill out of the way.
    doc = {"schedule": [entry(0, epochs - 1, (0.1, 1))]}
    assert len(pt.parse_user_policy_schedule(doc, 0, multiplier)) == expected


# ---- absurd documents fail at once instead of filling the memory ----------

BOUNDED_CALLS = textwrap.dedent("""
    import json, resource, sys, time
    import tarquel.morvane.utils.policy_tools as pt

    def doc(schedule_epoch=50, **epochs):
        config = [{"name": "op", "prob": 0.5, "magtitude": 3}]
        return {"morvane_mode": "PBA", "schedule_epoch": schedule_epoch,
                "schedule": [dict(config=config, **epochs)]}

    CALLS = {
        "tiny-schedule-epoch": lambda: pt.parse_user_policy(doc(1e-9, end_epoch=49), 100),
        "end-epoch-2**64": lambda: pt.parse_user_policy_schedule(doc(end_epoch=2 ** 64), 50),
        "end-epoch-10**12": lambda: pt.parse_user_policy_schedule(doc(end_epoch=10 ** 12), 50),
        "end-epoch-10**9": lambda: pt.parse_user_policy_schedule(doc(end_epoch=10 ** 9), 50),
        "fill-to-10**9": lambda: pt.parse_user_policy_schedule(doc(end_epoch=1), 10 ** 9),
        "sound": lambda: len(pt.parse_user_policy(doc(end_epoch=49), 100)["hp_policy"]),
        "repeat-10**7": lambda: pt.calculate_show_scheduler([(1, [0.5, 2.0] * 4)], 10 ** 7),
    }

    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 2 ** 30, resource.RLIM_INFINITY))
    results = {}
    for name, call in CALLS.items():
        before, start = peak(), time.monotonic()
        try:
            outcome = call()
        except Exception as e:
            outcome = type(e).__name__
        results[name] = [outcome, peak() - before, time.monotonic() - start]
    print(json.dumps(results))
""")


@pytest.fixture(scope="module")
def bounded_results():
    """Each call's outcome, growth of the peak memory and time, in one
    interpreter whose address space is limited to 1 GiB past its start."""
    if os.environ.get("MORVANE_SANITIZE"):
        pytest.skip("the sanitizer's shadow memory does not fit an address-space limit")
    result = run_python(BOUNDED_CALLS, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("name, outcome", [
    ("tiny-schedule-epoch", "MemoryError"),
    ("end-epoch-2**64", "MemoryError"),
    ("end-epoch-10**12", "MemoryError"),
    ("end-epoch-10**9", "MemoryError"),
    ("fill-to-10**9", "MemoryError"),
    ("sound", 100),
    ("repeat-10**7", []),
])
def test_absurd_counts_fail_at_once(bounded_results, name, outcome):
    got, growth, seconds = bounded_results[name]
    assert got == outcome
    assert growth < 64 * 2 ** 20 and seconds < 5


def test_too_long_a_schedule_names_its_length():
    config = [{"prob": 0.5, "magtitude": 3}]
    with pytest.raises(MemoryError, match="expands to 1000000000000001 policy vectors"):
        pt.parse_user_policy_schedule({"schedule": [{"config": config, "end_epoch": 10 ** 15}]}, 5)
