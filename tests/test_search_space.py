"""Search-space preparation: operator entries, repetition, initial policy, index vector."""

import copy
import json
import textwrap

import numpy as np
import pytest

from tarquel.morvane.utils import policy_tools as pt

TENTHS = [0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]


def choice(values):
    return {"htype": "choice", "value": values}


def entry(name, prob=None, mag=None):
    return {"name": name, "prob": prob or choice(list(TENTHS)),
            "magtitude": mag or choice(list(TENTHS))}


def section(ops, **extra):
    return {"operator_space": ops, "morvane_mode": "PBA", **extra}


class TestConvertOperatorSpace:
    def test_bare_name_and_given_entry(self):
        cutout_prob = [0.5, 0.1]
        cutout_mag = [3, 1]
        cutout = {"name": "Cutout", "prob": choice(cutout_prob),
                  "magtitude": {"htype": "range", "value": cutout_mag}, "extra": 7}
        ops = ["Rotate", cutout]
        names, result = pt.convert_operator_space(ops)
        assert names == ["Rotate", "Cutout"]
        assert result is ops and ops[1] is cutout
        assert cutout_prob == [0.1, 0.5] and cutout["prob"]["value"] is cutout_prob
        assert cutout_mag == [3, 1] and cutout["extra"] == 7
        rotate = ops[0]
        assert list(rotate) == ["name", "prob", "magtitude"]
        assert list(rotate["prob"]) == ["htype", "value"]
        assert rotate["prob"] == rotate["magtitude"] == choice(TENTHS)
        assert rotate["prob"]["value"] is not rotate["magtitude"]["value"]
        # The ends are ints so the JSON text shows 0 and 1.
        assert json.dumps(rotate["prob"]["value"]) == "[0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]"

    def test_bare_name_is_copied_into_names(self):
        name = ["Op", 1]
        names, ops = pt.convert_operator_space([name])
        assert names == [name] and names[0] is not name
        assert ops[0]["name"] is name

    @pytest.mark.parametrize("ops, error", [
        ([], AssertionError),
        (("Rotate",), AssertionError),
        ([{"prob": choice([1])}], KeyError),
        ([{"name": "A", "prob": {"value": [1]}}], KeyError),
        ([entry("A", prob=choice([1, "a"]))], TypeError),
        ([entry("A", prob=choice((2, 1)))], AttributeError),
    ], ids=["empty", "tuple", "no-name", "no-htype", "unorderable", "not-a-list"])
    def test_failures(self, ops, error):
        with pytest.raises(error):
            pt.convert_operator_space(ops)

    def test_elements_before_a_failure_stay_normalised(self):
        ops = ["Rotate", {"name": "Broken"}]
        with pytest.raises(KeyError):
            pt.convert_operator_space(ops)
        assert ops[0] == entry("Rotate")


class TestAutomlProtoAnalyze:
    def test_repetition_makes_independent_blocks(self):
        caller_ops = ["A", "B", entry("C")]
        proto = section(caller_ops, operators_repeat=2, static_init=True)
        result = pt.automl_proto_analyze(proto)
        assert result is proto
        assert proto["operators"] == ["A", "B", "C"] * 2
        assert len(proto["operator_space"]) == 6 and len(proto["hp_policy"]) == 12
        assert proto["operators_repeat"] == 1
        assert proto["operator_space"] is not caller_ops
        assert not any(e is c for e in proto["operator_space"] for c in caller_ops)
        proto["operator_space"][0]["prob"]["value"].append(99)
        assert 99 not in proto["operator_space"][3]["prob"]["value"]

    def test_repeat_one_still_copies(self):
        caller_ops = [entry("A")]
        proto = section(caller_ops, static_init=True)
        pt.automl_proto_analyze(proto)
        assert proto["operator_space"] is not caller_ops
        assert proto["operator_space"][0] is not caller_ops[0]
        assert proto["operator_space"] == caller_ops

    def test_repeat_zero_gives_empty_lists(self):
        proto = pt.automl_proto_analyze(section(["A"], operators_repeat=0))
        assert proto["operators"] == proto["operator_space"] == proto["hp_policy"] == []
        assert proto["hp_policy_index"] == []

    @pytest.mark.parametrize("value", [7, "7", 7.9])
    def test_static_init(self, value):
        proto = pt.automl_proto_analyze(section(["A", "B"], static_init=True,
                                                policy_init_value=value))
        assert proto["hp_policy"] == [0.7] * 4
        assert all(type(v) is np.float64 for v in proto["hp_policy"])
        assert proto["hp_policy_index"] == [7] * 4

    def test_static_default_and_unbounded(self):
        assert pt.automl_proto_analyze(section(["A"], static_init=True))["hp_policy"] == [0.5, 0.5]
        proto = section(["A"], static_init=True, policy_init_value=15, morvane_mode="FastAA")
        assert pt.automl_proto_analyze(proto)["hp_policy"] == [1.5, 1.5]

    def test_static_text_that_is_not_an_int(self):
        proto = section(["A"], static_init=True, policy_init_value="0.7")
        with pytest.raises(ValueError):
            pt.automl_proto_analyze(proto)
        assert proto["operators_repeat"] == 1 and "hp_policy" not in proto

    def test_random_init_draws_from_the_global_generator(self):
        np.random.seed(1234)
        proto = pt.automl_proto_analyze(section(["A", "B", "C"], operators_repeat=2))
        np.random.seed(1234)
        expected = [np.random.randint(0, 11) / 10.0 for _ in range(12)]
        assert proto["hp_policy"] == expected
        assert all(type(v) is np.float64 for v in proto["hp_policy"])
        assert proto["hp_policy_index"] == [round(v * 10) for v in expected]

    def test_random_values_are_tenths(self):
        np.random.seed(7)
        proto = pt.automl_proto_analyze(section(["A"] * 50))
        assert set(proto["hp_policy"]) <= set(TENTHS)
        assert proto["hp_policy_index"] == [TENTHS.index(v) for v in proto["hp_policy"]]

    @pytest.mark.parametrize("mode", ["FastAA", "pba", None])
    def test_index_vector_only_for_pba(self, mode):
        proto = section(["A"], morvane_mode=mode, hp_policy_index="kept")
        pt.automl_proto_analyze(proto)
        assert proto["hp_policy_index"] == "kept"

    def test_missing_mode_fails_after_policy(self):
        proto = {"operator_space": ["A"]}
        with pytest.raises(KeyError):
            pt.automl_proto_analyze(proto)
        assert len(proto["hp_policy"]) == 2 and "hp_policy_index" not in proto

    def test_missing_operator_space(self):
        proto = {"morvane_mode": "PBA"}
        with pytest.raises(KeyError):
            pt.automl_proto_analyze(proto)
        assert proto == {"morvane_mode": "PBA"}

    def test_run_mode_and_local_init(self):
        proto = section(["A"])
        with pytest.raises(AssertionError) as info:
            pt.automl_proto_analyze(proto, "local")
        assert str(info.value) == "run_mode:local must not use local policy init"
        assert proto["operators_repeat"] == 1 and "hp_policy" not in proto
        with pytest.raises(NotImplementedError) as info:
            pt.automl_proto_analyze(section(["A"], local_init=False), "ray")
        assert info.value.args == ()

    def test_repeat_count_must_be_an_int(self):
        proto = section(["A"], operators_repeat=2.0)
        with pytest.raises(TypeError):
            pt.automl_proto_analyze(proto)
        assert proto["operators"] == ["A"] and proto["operators_repeat"] == 2.0

    def test_pba_value_missing_from_a_list(self):
        proto = section([entry("A", prob=choice([0.1]))], static_init=True)
        with pytest.raises(ValueError):
            pt.automl_proto_analyze(proto)
        assert proto["hp_policy"] == [0.5, 0.5] and "hp_policy_index" not in proto

    def test_prepared_section_can_be_prepared_again(self):
        proto = pt.automl_proto_analyze(section(["A", "B"], operators_repeat=2, static_init=True))
        again = pt.automl_proto_analyze(copy.deepcopy(proto))
        assert again["operators"] == proto["operators"]
        assert again["operator_space"] == proto["operator_space"]


class TestLocatePolicyValue:
    @pytest.mark.parametrize("policy, values, expected", [
        ([0.5, 0.5], [0.5, 0.5], [0, 0]),
        ([0.0, 1.0], list(TENTHS), [0, 10]),
        ([0.3, 0.3, 9, 9], list(TENTHS), [3, 3]),
    ], ids=["first-duplicate", "float-finds-int", "extra-values-ignored"])
    def test_positions(self, policy, values, expected):
        space = [entry("A", prob=choice(list(values)), mag=choice(list(values)))]
        assert pt.locate_policy_value(policy, space) == expected

    def test_reads_value_lists_whatever_their_kind(self):
        space = [entry("A", prob={"htype": "range", "value": [3, 1]})]
        assert pt.locate_policy_value([1, 0.2], space) == [1, 2]

    @pytest.mark.parametrize("policy, error", [([0.55, 0.5], ValueError), ([0.5], IndexError)],
                             ids=["absent", "short"])
    def test_failures(self, policy, error):
        with pytest.raises(error):
            pt.locate_policy_value(policy, [entry("A", prob=choice([0.5, 0.5]))])


def test_optimised_run_skips_the_checks(python):
    code = textwrap.dedent("""
        from tarquel.morvane.utils import policy_tools as pt
        print(pt.automl_proto_analyze({"operator_space": [], "morvane_mode": "PBA"}, "local"))
        print(pt.automl_proto_analyze({"operator_space": ["A"], "morvane_mode": "X",
                                       "static_init": True}, "local")["hp_policy"])
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "{'operator_space': [], 'morvane_mode': 'PBA', 'operators': [], 'operators_repeat': 1, "
        "'hp_policy': [], 'hp_policy_index': []}",
        "[0.5, 0.5]",
    ]
