"""The module frame every extension module shares, shown on policy_tools."""

import importlib
import logging
import sys
import textwrap

import pytest

import tarquel.morvane.utils.policy_tools as pt
from conftest import python_def, raised

MODULE = "tarquel.morvane.utils.policy_tools"


def test_one_module_object_per_process(python):
    code = textwrap.dedent(f"""
        import sys, importlib
        import {MODULE} as first
        first.marker = 41
        del sys.modules["{MODULE}"]
        second = importlib.import_module("{MODULE}")
        assert second is first, "a new module object"
        assert second.marker == 41, "the body ran again"
        print("ok")
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_entry_and_attributes():
    assert pt.__name__ == MODULE
    assert pt.logger is logging.getLogger(MODULE)
    assert pt.logger.handlers == []
    for name in ("convert_operator_space", "automl_proto_analyze", "locate_policy_value"):
        f = getattr(pt, name)
        assert f.__module__ == MODULE
        assert f.__qualname__ == name == f.__name__
    assert pt.np is sys.modules["numpy"] and pt.pd is sys.modules["pandas"]
    assert pt.DataFrame is pt.pd.DataFrame and pt.Series is pt.pd.Series
    import tarquel.morvane.transform.ops.utils as host
    assert pt.parse_log is host.parse_log


def test_one_parameter_takes_no_keyword():
    with pytest.raises(TypeError) as info:
        pt.convert_operator_space(operator_space=["Rotate"])
    assert str(info.value) == "convert_operator_space() takes no keyword arguments"


def test_one_parameter_missing():
    # Without its argument it says what a one-argument builtin says.
    kind, text = raised(abs)
    assert text.startswith("abs()")
    assert raised(pt.convert_operator_space) == (kind, "convert_operator_space" + text[len("abs"):])


SIGNATURES = {
    "automl_proto_analyze": "automl_proto_analyze(proto, run_mode='ray')",
    "locate_policy_value": "locate_policy_value(hp_policy, operator_space)",
}


@pytest.mark.parametrize("name, args, kwargs", [
    ("automl_proto_analyze", (), {}),
    ("locate_policy_value", (), {}),
    ("automl_proto_analyze", ({}, "ray", 3), {}),
    ("locate_policy_value", ([], [], []), {}),
    ("automl_proto_analyze", ({},), {"mode": "ray"}),
    ("automl_proto_analyze", ({},), {"proto": {}}),
], ids=["missing-one", "missing-two", "surplus-with-defaults", "surplus", "unknown-keyword",
        "duplicate"])
def test_parameter_errors(name, args, kwargs):
    # The same TypeError, word for word, as a def of the same signature.
    reference = python_def(SIGNATURES[name])
    assert raised(getattr(pt, name), *args, **kwargs) == raised(reference, *args, **kwargs)


def test_keywords_behave_like_positions():
    space = [{"name": "A", "prob": {"htype": "choice", "value": [0.5]},
              "magtitude": {"htype": "choice", "value": [0.5]}}]
    assert pt.locate_policy_value(operator_space=space, hp_policy=[0.5, 0.5]) == [0, 0]
    proto = {"operator_space": ["A"], "morvane_mode": "FastAA", "static_init": True}
    assert pt.automl_proto_analyze(run_mode="ray", proto=proto) is proto


def test_relative_import_comes_first(tmp_path, python):
    # A module named like a library in the package directory takes its place.
    import shutil
    import tarquel
    root = tmp_path / "root"
    shutil.copytree(tarquel.__path__[0], root / "tarquel",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (root / "tarquel" / "morvane" / "utils" / "copy.py").write_text(
        "import copy as _real\nLOCAL = True\ndeepcopy = _real.deepcopy\n",
        encoding="utf-8")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(root)!r})
        import {MODULE} as m
        print(m.__file__.startswith({str(root)!r}), getattr(m.copy, "LOCAL", False))
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


def test_import_needs_parse_log_module(python):
    code = textwrap.dedent(f"""
        import sys
        sys.modules["tarquel.morvane.transform.ops.utils"] = None
        try:
            import {MODULE}
        except ModuleNotFoundError as e:
            print("ModuleNotFoundError")
    """)
    result = python(code)
    assert result.stdout.strip() == "ModuleNotFoundError", result.stderr


def test_import_needs_parse_log_name(python):
    code = textwrap.dedent(f"""
        import sys, types
        sys.modules["tarquel.morvane.transform.ops.utils"] = types.ModuleType(
            "tarquel.morvane.transform.ops.utils")
        try:
            import {MODULE}
        except ImportError as e:
            print(type(e).__name__, e.name, "parse_log" in str(e))
        else:
            print("imported")
        # A failed load leaves nothing behind: a later import starts afresh.
        import tarquel.morvane.transform.ops as ops
        del sys.modules["tarquel.morvane.transform.ops.utils"]
        import importlib
        m = importlib.import_module("{MODULE}")
        print(callable(m.parse_log))
    """)
    result = python(code)
    assert result.stdout.split() == [
        "ImportError", "tarquel.morvane.transform.ops.utils", "True", "True"], result.stderr


def test_assertions_follow_optimize_flag(python):
    code = f"import {MODULE} as m; print(m.convert_operator_space({{}}))"
    checked = python(code)
    assert checked.returncode != 0 and "AssertionError" in checked.stderr
    optimised = python(code, "-O")
    assert optimised.returncode == 0, optimised.stderr
    assert optimised.stdout.strip() == "([], {})"
