"""Functions made by a native factory carry their own values, as Python closures do."""

import gc
import inspect
import pickle
import weakref

import pytest

from tarquel.morvane._testing import layer_probe as probe


def make_scaler(factor, *, offset=0):
    def scale(x, times=1):
        """x scaled by the factor, moved by the offset."""
        return x * factor * times + offset
    return scale


@pytest.mark.parametrize("factory", [probe.make_scaler, make_scaler], ids=["native", "python"])
def test_each_call_makes_a_function_with_its_own_values(factory):
    double, shifted = factory(2), factory(3, offset=10)
    assert double is not factory(2)
    assert [double(5), double(5, times=3), shifted(1), factory(2, offset="")("ab")] == [10, 30, 13, "abab"]
    assert double.__qualname__ == "make_scaler.<locals>.scale"
    assert double.__name__ == "scale"
    assert double.__doc__ == "x scaled by the factor, moved by the offset."


def test_closure_matches_a_nested_def():
    native, python = probe.make_scaler(2), make_scaler(2)
    assert native.__module__ == probe.__name__
    assert inspect.signature(native) == inspect.signature(python)
    for call in (lambda f: f(), lambda f: f(1, 2, 3), lambda f: f(1, y=2)):
        with pytest.raises(TypeError) as n:
            call(native)
        with pytest.raises(TypeError) as p:
            call(python)
        assert str(n.value) == str(p.value)


def test_closure_refuses_pickling_as_a_nested_def_does():
    errors = []
    for f in (probe.make_scaler(2), make_scaler(2)):
        with pytest.raises(Exception) as info:
            pickle.dumps(f)
        errors.append((type(info.value), str(info.value)))
    assert errors[0] == errors[1]


def test_cycle_through_captured_value_is_collected():
    class Marker:
        pass
    marker = Marker()
    box = [marker]
    f = probe.make_holder(box)
    assert f() is box
    box.append(f)  # box -> f -> box
    seen = weakref.ref(marker)
    del marker, box, f
    gc.collect()
    assert seen() is None
