"""Section defaults, the recursive merge and the path and ratio rules."""

import math
import os
from collections import OrderedDict

import pytest

from tarquel.morvane.utils import config_guard as cg

INF = float("inf")
DEFAULT_POLICY = {"type": "stratify_sample", "sample_ratio": 1, "mode": "static",
                  "sample_min_num": -1, "sample_max_num": INF, "sample_nmu_each_class": INF}
PATH_KEYS = ["train_img_prefix", "val_img_prefix", "val_ann_file", "train_ann_file"]


def items(mapping):
    """Keys and values in order, nested mappings included."""
    return [(k, items(v) if isinstance(v, dict) else v) for k, v in mapping.items()]


def test_merge_worked_example_in_its_documentation():
    source = {"first": {"all_rows": {"fail": "cat", "number": "5"}}}
    destination = {"first": {"all_rows": {"pass": "dog", "number": "1"}}}
    assert cg.merge(source, destination) is destination
    assert list(destination["first"]["all_rows"].items()) == [
        ("pass", "dog"), ("number", "5"), ("fail", "cat")]
    assert source == {"first": {"all_rows": {"fail": "cat", "number": "5"}}}
    assert "'all_rows'" in cg.merge.__doc__ and "'cat'" in cg.merge.__doc__


def test_merge_shares_leaves_and_copies_mappings_level_by_level():
    leaf_list, leaf_obj = [1, 2], OrderedDict(a=1)
    sub = {"x": {"y": 1}}
    source = {"list": leaf_list, "odict": leaf_obj, "sub": sub, "none": None}
    destination = cg.merge(source, {})
    assert destination["list"] is leaf_list
    assert destination["none"] is None
    # OrderedDict is a dict subclass: merged as a mapping into a new dict.
    assert destination["odict"] == {"a": 1} and destination["odict"] is not leaf_obj
    assert destination["sub"] == sub and destination["sub"] is not sub
    assert destination["sub"]["x"] is not sub["x"]


def test_merge_order_and_replacement_rules():
    destination = {"keep": 1, "nested": {"a": 1}, "leafy": {"b": 2}, "empty": 5}
    source = {"new": 0, "nested": {"c": 3}, "leafy": "text", "empty": {}, "fresh": {}}
    cg.merge(source, destination)
    assert items(destination) == [("keep", 1), ("nested", [("a", 1), ("c", 3)]),
                                  ("leafy", "text"), ("empty", 5), ("new", 0), ("fresh", [])]


class Pairs:
    """Yields key-value pairs without being a mapping."""

    def items(self):
        return iter([("a", 1), ("b", {"c": 2})])


def test_merge_source_needs_only_items():
    assert cg.merge(Pairs(), {"a": 0}) == {"a": 1, "b": {"c": 2}}


@pytest.mark.parametrize("blocker, inner, error", [
    (None, {"x": 1}, TypeError), ("text", {"x": 1}, TypeError), (7, {"x": 1}, TypeError),
    (None, {"x": {"y": 1}}, AttributeError), ({"x": "text"}, {"x": {"y": 1}}, TypeError),
], ids=["none", "string", "number", "setdefault-on-none", "two-levels-down"])
def test_merge_into_non_mapping_fails_keeping_earlier_keys(blocker, inner, error):
    destination = {"k": blocker}
    with pytest.raises(error):
        cg.merge({"before": 1, "k": inner, "after": 2}, destination)
    assert destination["before"] == 1 and "after" not in destination


def test_merge_refuses_non_dict_destination_and_arguments_by_keyword():
    with pytest.raises(AttributeError):
        cg.merge({"a": {"b": 1}}, [])
    assert cg.merge(source={"a": 1}, destination={}) == {"a": 1}


@pytest.mark.parametrize("call", [
    lambda: cg.check_task_config(), lambda: cg.check_task_config(None),
    lambda: cg.check_task_config({}), lambda: cg.check_task_config(config={}),
], ids=["no-argument", "none", "empty", "keyword"])
def test_task_defaults(call):
    assert items(call()) == [("run_mode", "ray"), ("workspace", None), ("task_type", "classifier")]


@pytest.mark.parametrize("workspace, expected", [
    ("ws", lambda cwd: os.path.join(cwd, "ws")),
    ("", lambda cwd: ""),
    ("/a//b/./c/../d", lambda cwd: "/a/b/d"),
    (None, lambda cwd: None),
], ids=["relative", "empty", "absolute-normalised", "none"])
def test_task_workspace_absolute(tmp_path, monkeypatch, workspace, expected):
    monkeypatch.chdir(tmp_path)
    assert cg.check_task_config({"workspace": workspace})["workspace"] == expected(os.getcwd())


def test_task_config_copies_nested_sections_and_appends_keys():
    section = {"epochs": 3, "ops": [1]}
    config = {"classifier": section, "task_type": "detector"}
    result = cg.check_task_config(config)
    assert list(result) == ["run_mode", "workspace", "task_type", "classifier"]
    assert result["task_type"] == "detector"
    result["classifier"]["epochs"] = 99
    assert section["epochs"] == 3 and result["classifier"]["ops"] is section["ops"]
    assert config == {"classifier": section, "task_type": "detector"}


def test_resource_defaults_overlay_and_sharing():
    assert items(cg.check_resource_config()) == [("gpu", 1), ("cpu", 1)]
    nested = {"k": 1}
    result = cg.check_resource_config({"gpu": 0, "extra": nested})
    assert items(result) == [("gpu", 0), ("cpu", 1), ("extra", [("k", 1)])]
    assert result["extra"] is nested


@pytest.mark.parametrize("check, config, error", [
    (cg.check_task_config, 5, AttributeError),
    (cg.check_data_config, [], AttributeError),
    (cg.check_resource_config, 5, TypeError),
    (cg.check_task_config, {"workspace": 5}, TypeError),
    (cg.check_data_config, {"val_ann_file": 5}, TypeError),
], ids=["task-number", "data-list", "resource-number", "workspace-number", "path-number"])
def test_bad_sections(check, config, error):
    with pytest.raises(error):
        check(config)


def test_data_defaults_fresh_on_every_call():
    first, second = cg.check_data_config(), cg.check_data_config({})
    expected = [("train_img_prefix", None), ("val_img_prefix", None), ("val_ann_file", None),
                ("train_ann_file", None), ("anno_type", "txt"), ("sample", items(DEFAULT_POLICY))]
    assert items(first) == expected and items(second) == expected
    assert first["sample"] is not second["sample"]
    first["sample"]["type"] = "changed"
    assert cg.check_data_config()["sample"]["type"] == "stratify_sample"
    assert not hasattr(cg, "default_data_config") and not hasattr(cg, "defualt_task_config")


def test_data_sample_policy_merged_over_defaults():
    result = cg.check_data_config({"sample": {"sample_ratio": 0.5, "type": "random_sample",
                                              "own": 1}, "label_list": "labels.txt"})
    policy = result["sample"]
    assert list(policy) == list(DEFAULT_POLICY) + ["own"]
    assert (policy["type"], policy["sample_ratio"], policy["mode"], policy["sample_min_num"]) == (
        "random_sample", 0.5, "static", -1)
    assert math.isinf(policy["sample_max_num"]) and math.isinf(policy["sample_nmu_each_class"])
    assert result["label_list"] == "labels.txt"  # not made absolute here


def test_data_paths_absolute_when_set(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cwd = os.getcwd()
    result = cg.check_data_config({"train_img_prefix": "imgs", "val_img_prefix": "",
                                   "val_ann_file": "/x/../v.txt", "train_ann_file": None})
    assert [result[k] for k in PATH_KEYS] == [os.path.join(cwd, "imgs"), "", "/v.txt", None]


@pytest.mark.parametrize("ratio, error", [
    (1, None), (0.001, None), (1.5, AssertionError), (0, AssertionError),
    (-0.1, AssertionError), ("0.5", TypeError), (None, TypeError),
], ids=["one", "small", "above-one", "zero", "negative", "string", "none"])
def test_data_sample_ratio_bounds(ratio, error):
    config = {"sample": {"sample_ratio": ratio}}
    if error is None:
        assert cg.check_data_config(config)["sample"]["sample_ratio"] == ratio
    else:
        with pytest.raises(error):
            cg.check_data_config(config)


def test_data_sample_none_means_unsampled():
    assert cg.check_data_config({"sample": None})["sample"] is None


def test_ratio_not_examined_when_optimised(python):
    run = python("from tarquel.morvane.utils import config_guard as cg\n"
                 "print(cg.check_data_config({'sample': {'sample_ratio': 5}})['sample'])", "-O")
    assert run.returncode == 0, run.stderr
    assert "'sample_ratio': 5" in run.stdout


def test_pass_through_checks():
    section = {"name": "PBA"}
    assert cg.check_algo_config(section) is section
    assert cg.check_algo_config() is None
    assert cg.check_search_space(config=section) is section
    assert cg.check_search_space(None) is None
