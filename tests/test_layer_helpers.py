"""The layer's call-time services against the Python a function body would run."""

import gc
import os

import pytest

from conftest import raised
from tarquel.morvane._testing import layer_probe as probe


def python_three(value):
    x, y, z = value
    return (x, y, z)


def outcome(f, *args):
    try:
        return "ok", f(*args)
    except Exception as e:  # the type and text are what is compared
        return type(e), str(e), e.args


@pytest.fixture
def setting():
    yield
    probe.__dict__.pop("SETTING", None)
    probe.COUNTER = 0


def test_globals_read_by_name_at_each_call(setting):
    assert raised(probe.read_setting) == raised(eval, "SETTING", {})
    assert probe.setting_or_default() == "default"
    probe.SETTING = [1]
    assert probe.read_setting() is probe.SETTING and probe.setting_or_default() is probe.SETTING
    assert [probe.bump(), probe.bump()] == [1, 2] and probe.COUNTER == 2
    probe.COUNTER = 10
    assert probe.bump() == 11


def test_builtins_back_module_globals(setting, monkeypatch):
    import builtins
    monkeypatch.setattr(builtins, "SETTING", "builtin", raising=False)
    assert probe.read_setting() == "builtin"
    assert probe.setting_or_default() == "default"  # the module's own only


class Lookup:
    def __getitem__(self, key):
        return key * 2


@pytest.mark.parametrize("mapping, key", [
    ({"a": 1}, "a"), ({"a": 1}, "b"), ({(1, 2): 3}, (1, 2)), ({}, (1, 2)), ([5, 6], 1),
    (Lookup(), 4), ({}, []),
], ids=["found", "missing", "tuple-key", "missing-tuple-key", "list", "mapping", "unhashable"])
def test_item_as_subscript(mapping, key):
    assert outcome(probe.item_of, mapping, key) == outcome(lambda m, k: m[k], mapping, key)


@pytest.mark.parametrize("value", [(1, 2, 3), [1, 2], "abcd", range(3), 5, None],
                         ids=["tuple", "too-few", "too-many", "range", "int", "none"])
def test_unpack_as_assignment(value):
    assert outcome(probe.three, value) == outcome(python_three, value)


def test_for_each_as_a_loop():
    assert probe.mapped(str, range(3)) == ["0", "1", "2"]

    def broken():
        yield 1
        raise KeyError("inside")
    assert outcome(probe.mapped, str, broken()) == (KeyError, "'inside'", ("inside",))
    assert outcome(probe.mapped, str, 3) == outcome(lambda: [str(i) for i in 3])


def test_collector_pause_restores_state():
    assert gc.isenabled()
    assert probe.paused(lambda: gc.isenabled()) == (False, False)
    assert gc.isenabled()

    def fails():
        raise OSError("disk")
    with pytest.raises(OSError, match="disk"):
        probe.paused(fails)
    assert gc.isenabled()
    gc.disable()
    try:
        assert probe.paused(lambda: 1) == (False, 1)
        assert not gc.isenabled()
    finally:
        gc.enable()


@pytest.mark.parametrize("message", ["bad value", "größe ≠ 3", ""], ids=["ascii", "utf8", "empty"])
def test_cpp_error_raised_as_value_error(message):
    with pytest.raises(ValueError) as info:
        probe.fail(message)
    assert info.value.args == (message,)


# Path names for the extension rule: dots that start a name, several dots,
# separators before and after the dot, and each width of str (latin-1,
# two-byte and four-byte characters).
EXTENSION_NAMES = [
    "a.jpg", "a", "", ".", "..", "...", ".bashrc", "..bashrc", "...a.b", "a.", "a..",
    "a.b.c", "/", "/a", "/.a", "a/", "a.b/", "a.b/c", "a/.b", "a/..b.c", "a/b.", "./a",
    "../a", "x//y.z", "dir.d/.hidden", "dir.d/.hidden.png",
    "café.jpg", "café", "é/.é", "ē.png", "ē", "dir.ē/ē", "..ē", "🐍.py", "🐍", "ē/🐍", "🐍.d/.🐍",
]


@pytest.mark.parametrize("name", EXTENSION_NAMES)
def test_extension_rule_as_splitext(name):
    # Both the whole str and the same characters inside a longer text.
    expected = os.path.splitext(name)[1] == ""
    assert probe.lacks_extension(name) == (expected, expected)
