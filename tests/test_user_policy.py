"""User-policy documents: the PBA form from an exploit log, the FastAA form."""

import json
import textwrap

import pytest

import tarquel.morvane.utils.policy_tools as pt

A = [0.1, 1, 0.2, 2]
B = [0.3, 3, 0.4, 4]


def dumps(doc):
    return json.dumps(doc, indent=4, ensure_ascii=False)


def settings(operators, vector):
    return [{"name": name, "prob": vector[2 * i], "magtitude": vector[2 * i + 1]}
            for i, name in enumerate(operators)]


def fake_log(monkeypatch, tmp_path, policy, operators=("Rotate", "Cutout"), task_config=None):
    """A parse_log giving `policy` and one record; returns the log path."""
    class Record:
        old_config = {"task_config": {} if task_config is None else task_config,
                      "search_space": {"operators": list(operators)}}

    path = tmp_path / "pbt_policy_00003.txt"
    path.write_text("")
    calls = []

    def parse_log(*args, **kwargs):
        calls.append((args, kwargs))
        return policy, [Record()]

    monkeypatch.setattr(pt, "parse_log", parse_log)
    return str(path), calls


def test_document_from_the_exploit_log(search_dir, capsys):
    log = search_dir.exploit_log(3, [(3, 1, 10, 10, A, B)])
    text = pt.pba_convert_user_policy(3, str(log), 50)
    ops = search_dir.OPERATORS
    assert text == dumps({
        "morvane_mode": "PBA",
        "schedule": [{"start_epoch": 0, "end_epoch": 9, "config": settings(ops, A)},
                     {"start_epoch": 10, "end_epoch": 49, "config": settings(ops, B)}],
        "operators": ops, "schedule_epoch": 50, "best_trial_num": 3, "task_type": "classifier"})
    assert capsys.readouterr().out == "policy:[(10, %r), (40, %r)]\n" % (A, B)


def test_parse_log_arguments(monkeypatch, tmp_path):
    path, calls = fake_log(monkeypatch, tmp_path, [])
    pt.pba_convert_user_policy(best_trial_num=3, res_txt=path, schedule_epoch=7)
    assert calls == [((path, 7), {})]


@pytest.mark.parametrize("policy, entries", [
    ([(0, A), (5, B)], [(0, -1, A), (0, 4, B)]),
    ([], []),
    ([(2, A + [9, 9])], [(0, 1, A)]),
], ids=["zero-epoch-segment", "no-segments", "longer-vector"])
def test_schedule_entries(monkeypatch, tmp_path, policy, entries):
    path, _ = fake_log(monkeypatch, tmp_path, policy)
    doc = json.loads(pt.pba_convert_user_policy(1, path, 5))
    assert list(doc) == ["morvane_mode", "schedule", "operators", "schedule_epoch",
                         "best_trial_num", "task_type"]
    assert doc["schedule"] == [{"start_epoch": s, "end_epoch": e,
                                "config": settings(["Rotate", "Cutout"], v)}
                               for s, e, v in entries]


@pytest.mark.parametrize("task_config, argument, written", [
    ({"task_type": "classifier"}, "detector", "classifier"),
    ({}, "detector", "detector"),
    ({}, None, "classifier"),
], ids=["log-names-it", "argument", "default"])
def test_task_type(monkeypatch, tmp_path, task_config, argument, written):
    path, _ = fake_log(monkeypatch, tmp_path, [(1, A)], task_config=task_config)
    kwargs = {} if argument is None else {"task_type": argument}
    assert json.loads(pt.pba_convert_user_policy(1, path, 1, **kwargs))["task_type"] == written


def test_non_ascii_names_and_algo_name(monkeypatch, tmp_path):
    path, _ = fake_log(monkeypatch, tmp_path, [(1, A)], operators=("Drehung", "Ausschnitt-ä"))
    text = pt.pba_convert_user_policy(1, path, 1, algo_name="PBA2")
    assert '"Ausschnitt-ä"' in text and "\\u" not in text
    assert json.loads(text)["morvane_mode"] == "PBA2"


@pytest.mark.parametrize("res_txt", [None, "", "missing.txt", "."],
                         ids=["none", "empty", "missing", "directory"])
def test_log_must_exist(tmp_path, monkeypatch, res_txt):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(AssertionError) as info:
        pt.pba_convert_user_policy(1, res_txt, 50)
    assert str(info.value) == "txt:%s is not exist" % res_txt


def test_without_assertions_the_path_goes_to_parse_log(tmp_path, python):
    code = textwrap.dedent(f"""
        import tarquel.morvane.utils.policy_tools as pt
        try:
            pt.pba_convert_user_policy(1, {str(tmp_path / "missing.txt")!r}, 50)
        except FileNotFoundError:
            print("parse_log raised")
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "parse_log raised\n"


@pytest.mark.parametrize("policy, records, error", [
    ([], [], IndexError),
    ([(1, A, 0)], None, ValueError),
    ([(1, [0.1])], None, IndexError),
    ([(1, [object(), 1, 2, 3])], None, TypeError),
], ids=["no-record", "pair-of-three", "short-vector", "no-json-form"])
def test_failures(monkeypatch, tmp_path, capsys, policy, records, error):
    path, _ = fake_log(monkeypatch, tmp_path, policy)
    if records is not None:
        monkeypatch.setattr(pt, "parse_log", lambda p, s: (policy, records))
    with pytest.raises(error):
        pt.pba_convert_user_policy(1, path, 1)
    if error is not IndexError or records is None:
        assert capsys.readouterr().out.startswith("policy:")


@pytest.mark.parametrize("config, key", [
    ({"search_space": {"operators": []}}, "task_config"),
    ({"task_config": {}}, "search_space"),
    ({"task_config": {}, "search_space": {}}, "operators"),
], ids=["no-task-config", "no-search-space", "no-operators"])
def test_missing_keys(monkeypatch, tmp_path, config, key):
    path, _ = fake_log(monkeypatch, tmp_path, [])

    class Record:
        old_config = config

    monkeypatch.setattr(pt, "parse_log", lambda p, s: ([], [Record()]))
    with pytest.raises(KeyError) as info:
        pt.pba_convert_user_policy(1, path, 1)
    assert info.value.args == (key,)


def test_fastaa_document():
    schedule = [[["Rotate", 0.2, 3]], {"any": ("shape", None)}]
    text = pt.fastaa_convert_user_policy(["Rotate"], schedule)
    assert text == dumps({"morvane_mode": "FastAA", "schedule": schedule,
                          "operators": ["Rotate"], "task_type": "classifier"})
    doc = json.loads(pt.fastaa_convert_user_policy(operators=["ä"], user_policy=1,
                                                   task_type="detector", algo_name="X"))
    assert doc == {"morvane_mode": "X", "schedule": 1, "operators": ["ä"],
                   "task_type": "detector"}
    with pytest.raises(TypeError):
        pt.fastaa_convert_user_policy([object()], [])
