"""Parameters of the layer's native functions against a Python `def` of the same signature."""

import inspect

import pytest

from tarquel.morvane._testing import layer_probe as probe


# The same signatures written in Python: names, defaults and errors must agree.
def keywords(a, b=2, *, c, d=4):
    return (a, b, c, d)


def star(a, *args, c=3, **kwargs):
    return (a, args, c, kwargs)


def only_kwargs(**kwargs):
    return (kwargs,)


def keyword_only(*, p=0.5, always_apply=False):
    return (p, always_apply)


def positional_defaults(a=None, b="x", **rest):
    return (a, b, rest)


def single(value):
    return (value,)


REFERENCES = {f.__name__: f for f in (keywords, star, only_kwargs, keyword_only,
                                      positional_defaults, single)}


def outcome(f, args, kwargs):
    try:
        return "ok", f(*args, **kwargs)
    except TypeError as e:
        return "TypeError", str(e)


CALLS = [
    ("keywords", (1,), {"c": 3}),
    ("keywords", (1, 5), {"c": 3, "d": 6}),
    ("keywords", (), {"a": 1, "c": 3}),
    ("keywords", (1,), {}),
    ("keywords", (), {}),
    ("keywords", (1, 2, 3), {}),
    ("keywords", (1, 2, 3), {"c": 1}),
    ("keywords", (1, 2, 3, 4), {"c": 1, "d": 2}),
    ("keywords", (1,), {"c": 3, "e": 5}),
    ("keywords", (1,), {"a": 2, "c": 3}),
    ("star", (1, 2, 3), {"x": 4}),
    ("star", (), {"c": 1}),
    ("star", (1,), {"a": 2}),
    ("star", (1,), {"args": 2, "kwargs": 3}),
    ("only_kwargs", (), {"a": 1, "b": 2}),
    ("only_kwargs", (1,), {}),
    ("keyword_only", (), {}),
    ("keyword_only", (), {"p": 1.0}),
    ("keyword_only", (0.5,), {}),
    ("keyword_only", (0.5, True), {"p": 1}),
    ("keyword_only", (), {"q": 1}),
    ("positional_defaults", (), {}),
    ("positional_defaults", (1, 2, 3), {}),
    ("positional_defaults", (), {"b": 1, "z": 2}),
    ("single", (), {"value": 1}),
    ("single", (), {}),
    ("single", (1, 2), {}),
    ("single", (1,), {"value": 2}),
    ("single", (), {"other": 1}),
]


@pytest.mark.parametrize("name, args, kwargs", CALLS,
                         ids=[f"{n}-{a}-{sorted(k)}" for n, a, k in CALLS])
def test_binding_as_a_def(name, args, kwargs):
    assert outcome(getattr(probe, name), args, kwargs) == outcome(REFERENCES[name], args, kwargs)


def test_missing_keyword_only_arguments_are_listed():
    def f(*, a, b, c=1, d):
        pass
    native = probe.keywords  # one missing keyword-only name
    with pytest.raises(TypeError) as info:
        native(1)
    assert str(info.value).endswith("missing 1 required keyword-only argument: 'c'")
    with pytest.raises(TypeError) as info:
        f()
    assert "3 required keyword-only arguments: 'a', 'b', and 'd'" in str(info.value)


def test_kwargs_dict_is_fresh_per_call():
    first = probe.only_kwargs(a=1)[0]
    first["b"] = 2
    assert probe.only_kwargs(a=1)[0] == {"a": 1}
    shared = {"a": 1}
    assert probe.only_kwargs(**shared)[0] is not shared


@pytest.mark.parametrize("name", sorted(REFERENCES))
def test_signature(name):
    native = inspect.signature(getattr(probe, name))
    assert native == inspect.signature(REFERENCES[name])
    assert str(native) == str(inspect.signature(REFERENCES[name]))


def test_signature_of_a_declared_positional_only_parameter():
    assert str(inspect.signature(probe.one)) == "(value, /)"


@pytest.mark.parametrize("args, kwargs, text", [
    ((), {"value": 1}, "one() takes no keyword arguments"),
    ((1,), {"value": 1}, "one() takes no keyword arguments"),
    ((), {}, "one() takes exactly one argument (0 given)"),
    ((1, 2), {}, "one() takes exactly one argument (2 given)"),
])
def test_declared_positional_only_binds_as_a_builtin_of_one_argument(args, kwargs, text):
    assert probe.one(7) == (7,)
    assert outcome(probe.one, args, kwargs) == ("TypeError", text)

