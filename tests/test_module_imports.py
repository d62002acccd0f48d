"""What each module's loading imports, and from where: the standard and
library modules absolutely, the package's own siblings relatively, and the
modules whose imports are tried in their package first (policy_tools,
voc_to_json, json_to_voc) as such. Each case loads in a fresh interpreter."""

import shutil
import textwrap

import pytest

# A stand-in placed in the package beside the module: it re-exports the
# standard module and marks itself, so whichever is bound can be told apart.
STAND_INS = [
    # (directory under tarquel/morvane, stand-in name, module, attribute bound, taken)
    ("utils", "glob", "utils.progress_relay", "glob", False),
    ("utils", "time", "utils.progress_relay", "time", False),
    ("utils", "os", "utils.config_guard", "os", False),
    ("experiment", "os", "experiment.search_runner", "os", False),
    ("transform/ops", "copy", "transform.ops.pixel_ops", "copy", False),
    ("transform/ops", "random", "transform.ops.pixel_ops", "random", False),
    ("data", "os", "data.sample", "os", False),
    ("data", "os", "data.label_corpus", "os", False),
    ("data", "os", "data.box_corpus", "os", False),
    ("readers", "re", "readers.image_feeder", "re", False),
    ("algo", "logging", "algo.basic", "logging", False),
    # Tried in the package first: the stand-in takes the library's place.
    ("utils", "glob", "utils.policy_tools", "glob", True),
    ("utils", "os", "utils.json_to_voc", "os", True),
    ("utils", "os", "utils.voc_to_json", "os", True),
]


@pytest.fixture(scope="module")
def package_copy(tmp_path_factory):
    """A copy of the package with every stand-in of the table in place."""
    import tarquel
    root = tmp_path_factory.mktemp("stand_ins")
    shutil.copytree(tarquel.__path__[0], root / "tarquel",
                    ignore=shutil.ignore_patterns("__pycache__"))
    for directory, name, *_ in STAND_INS:
        (root / "tarquel" / "morvane" / directory / (name + ".py")).write_text(
            "from %s import *\nLOCAL = True\n" % name, encoding="utf-8")
    return root


def test_stand_ins_beside_the_modules(package_copy, python):
    checks = "\n".join(
        "m = importlib.import_module('tarquel.morvane.%s')\n"
        "print(%r, m.__file__.startswith(root), getattr(m.%s, 'LOCAL', False))"
        % (module, module + ":" + attr, attr) for _, _, module, attr, _ in STAND_INS)
    code = "import importlib, sys\nroot = %r\nsys.path.insert(0, root)\n%s\n" % (
        str(package_copy), checks)
    result = python(code)
    assert result.returncode == 0, result.stderr
    seen = {line.split()[0]: line.split()[1:] for line in result.stdout.splitlines()}
    expected = {module + ":" + attr: ["True", str(taken)]
                for _, _, module, attr, taken in STAND_INS}
    assert seen == expected


BROKEN_PANDAS = "raise ImportError('pandas cannot load: libfake.so missing')\n"


@pytest.mark.parametrize("module", [
    "data.sample", "data.label_corpus", "data.box_corpus", "experiment.search_runner",
    "utils.policy_tools",
])
def test_a_broken_library_shows_its_own_error(tmp_path, python, module):
    (tmp_path / "pandas").mkdir()
    (tmp_path / "pandas" / "__init__.py").write_text(BROKEN_PANDAS, encoding="utf-8")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import tarquel.morvane.{module}
        except ImportError as e:
            print(type(e).__name__ + ": " + str(e))
        else:
            print("imported")
    """)
    result = python(code)
    assert result.stdout.strip() == "ImportError: pandas cannot load: libfake.so missing", \
        result.stderr


def test_a_missing_sibling_is_not_looked_for_elsewhere(tmp_path, python):
    # `from .experiment import ...` names the package's module only: a
    # top-level module called experiment is not taken instead.
    (tmp_path / "experiment.py").write_text("MorvaneExperiment = object\n", encoding="utf-8")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        sys.modules["tarquel.morvane.experiment.experiment"] = None
        try:
            import tarquel.morvane.experiment.search_runner
        except ImportError as e:
            print(type(e).__name__, e.name)
    """)
    result = python(code)
    assert result.stdout.split() == [
        "ModuleNotFoundError", "tarquel.morvane.experiment.experiment"], result.stderr


@pytest.mark.parametrize("library_exists", [True, False], ids=["library", "no-library"])
def test_tried_first_a_failing_package_module(tmp_path, python, library_exists):
    # A module of the package that exists but fails on its own import: when
    # a library of the name exists it is used, as the fallback has it;
    # otherwise the package module's own error is the one raised.
    import tarquel
    root = tmp_path / "root"
    shutil.copytree(tarquel.__path__[0], root / "tarquel",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (root / "tarquel" / "morvane" / "utils" / "xmltodict.py").write_text(
        "import xmltodict_helper_that_is_missing\n", encoding="utf-8")
    hide = "" if library_exists else 'sys.modules["xmltodict"] = None'
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(root)!r})
        {hide}
        try:
            import tarquel.morvane.utils.json_to_voc as m
        except ImportError as e:
            print(type(e).__name__, e.name)
        else:
            print("library", m.unparse.__module__)
    """)
    result = python(code)
    expected = (["library", "xmltodict"] if library_exists
                else ["ModuleNotFoundError", "xmltodict_helper_that_is_missing"])
    assert result.stdout.split() == expected, result.stderr
