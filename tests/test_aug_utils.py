"""The stand-in for the host's operation wrapper and level scaling."""

import pytest

from tarquel.morvane.transform.ops import aug_utils


@pytest.mark.parametrize("level, maxval, expected", [
    (0, 30, 0), (10, 30, 30), (3, 30, 9), (5, 16, 8), (9, 17, 15), (0.5, 16, 0), (-3, 30, -9),
], ids=["zero", "max", "rotate", "half", "truncated", "fraction", "negative"])
def test_int_parameter(level, maxval, expected):
    value = aug_utils.int_parameter(level, maxval)
    assert value == expected and type(value) is int


def test_float_parameter_and_maximum():
    assert aug_utils.PARAMETER_MAX == 10
    assert aug_utils.float_parameter(3, 0.9) == pytest.approx(0.27)


def test_transform_keeps_name_and_operator():
    calls = []
    t = aug_utils.TransformT("Cutout", lambda *args: calls.append(args) or "done")
    assert t.name == "Cutout"
    assert t("img", 4) == "done" and t("img", 4, (1, 2, 3)) == "done"
    assert calls == [("img", 4, (128, 128, 128)), ("img", 4, (1, 2, 3))]


def test_no_operator_module_loaded_on_the_way(python):
    code = ("import sys, tarquel.morvane.transform.ops, tarquel.morvane.transform.ops.aug_utils\n"
            "print(sorted(m for m in sys.modules if m.endswith('pixel_ops') or m == 'albumentations'))")
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
