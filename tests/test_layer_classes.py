"""Classes made by the common layer against the same class statements written in Python."""

import inspect
import json
import random

import numpy as np
import pytest
import albumentations as A
from albumentations.core.serialization import SERIALIZABLE_REGISTRY, SerializableMeta
from torch.utils.data import Dataset

from tarquel.morvane._testing import layer_probe as probe
from tarquel.morvane.utils import policy_tools


# --- the probe's classes as class statements ---------------------------------

class SetEncoder(json.JSONEncoder):
    """JSON encoder that writes sets as lists."""
    kind = "set"

    def __init__(self, *, sort_sets=True, **kwargs):
        super().__init__(**kwargs)
        self.sort_sets = sort_sets

    def default(self, o):
        if not isinstance(o, (set, frozenset)):
            return super().default(o)
        return sorted(o) if self.sort_sets else list(o)

    @property
    def sorting(self):
        """Whether sets are written sorted."""
        return self.sort_sets

    @sorting.setter
    def sorting(self, value):
        self.sort_sets = bool(value)

    @classmethod
    def compact(cls, **kwargs):
        return cls(separators=(",", ":"), **kwargs)

    @staticmethod
    def is_set(value):
        return isinstance(value, (set, frozenset))

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.subclassed = cls.__name__

    def __call__(self, o):
        return self.encode(o)

    def __repr__(self):
        return "SetEncoder(sort_sets=%r)" % (self.sort_sets,)


class Squares(Dataset):
    """Pairs (i, i * i + offset) for i below n."""

    def __init__(self, n, *, offset=0):
        self.n = n
        self.offset = offset

    def __len__(self):
        return self.n

    def __getitem__(self, index):
        if index < 0 or index >= self.n:
            raise IndexError("Squares index out of range")
        return (index, index * index + self.offset)

    def __reduce__(self):
        return (type(self), (self.n,), self.__dict__)


class Holes(A.CoarseDropout):
    """CoarseDropout with a fixed count of square holes, on images and masks only."""

    def __init__(self, holes=2, size=4, *, fill_value=0, always_apply=False, p=1.0):
        super().__init__(max_holes=holes, max_height=size, max_width=size, min_holes=holes,
                         min_height=size, min_width=size, fill_value=fill_value,
                         always_apply=always_apply, p=p)
        self.holes = holes
        self.size = size

    @property
    def targets(self):
        return {key: f for key, f in super().targets.items() if key in ("image", "mask")}

    def get_transform_init_args_names(self):
        return ("holes", "size", "fill_value")


PAIRS = [(probe.SetEncoder, SetEncoder), (probe.Squares, Squares), (probe.Holes, Holes)]
IDS = ["plain-python-base", "torch-dataset", "albumentations-transform"]


@pytest.mark.parametrize("native, python", PAIRS, ids=IDS)
def test_class_as_a_class_statement(native, python):
    assert list(vars(native)) == list(vars(python))
    assert native.__mro__[1:] == python.__mro__[1:]
    assert type(native) is type(python)
    assert (native.__module__, native.__qualname__) == (probe.__name__, python.__qualname__)
    assert native.__doc__ == python.__doc__
    assert inspect.signature(native) == inspect.signature(python)
    for name, value in vars(python).items():
        if isinstance(value, (classmethod, staticmethod, property)):
            assert type(vars(native)[name]) is type(value), name


def test_bases_metaclass_and_init_subclass_run():
    assert type(probe.Holes) is SerializableMeta
    assert SERIALIZABLE_REGISTRY[probe.Holes.get_class_fullname()] is probe.Holes
    # typing.Generic.__init_subclass__ (a base of Dataset) gives each subclass its parameters.
    assert vars(probe.Squares)["__parameters__"] == ()


def test_class_without_doc_has_none():
    assert policy_tools.trial_result.__doc__ is None
    assert "__doc__" in vars(policy_tools.trial_result)


@pytest.mark.parametrize("cls", [probe.SetEncoder, SetEncoder], ids=["native", "python"])
def test_set_encoder(cls):
    encoder = cls(indent=None)
    results = [encoder.encode({"a": {3, 1, 2}}), encoder({4, 0}), repr(encoder),
               cls.kind, encoder.sorting, cls.is_set(frozenset()), cls.is_set([]),
               cls.compact().encode([1, {2, 3}]), type(cls.compact(sort_sets=False)) is cls]
    encoder.sorting = 0
    results += [encoder.sort_sets, encoder.encode({5}), repr(encoder)]
    with pytest.raises(TypeError) as info:
        encoder.encode(object)
    results.append(str(info.value))
    with pytest.raises(TypeError) as info:
        cls(True)
    results.append(str(info.value).split("() ")[1])
    assert results == [
        '{"a": [1, 2, 3]}', "[0, 4]", "SetEncoder(sort_sets=True)", "set", True, True, False,
        "[1,[2,3]]", True, False, "[5]", "SetEncoder(sort_sets=False)",
        "Object of type type is not JSON serializable",
        "takes 1 positional argument but 2 were given"]


def test_super_follows_the_instance_mro():
    class Dates(json.JSONEncoder):
        def default(self, o):
            if isinstance(o, complex):
                return [o.real, o.imag]
            return super().default(o)

    for encoder_class in (probe.SetEncoder, SetEncoder):
        class Both(encoder_class, Dates):
            pass
        assert Both.__mro__[1:3] == (encoder_class, Dates)
        assert Both().encode([{2, 1}, 1j]) == "[[1, 2], [0.0, 1.0]]"
        assert type(Both.compact()) is Both
        assert Both.subclassed == "Both" and not hasattr(encoder_class, "subclassed")


@pytest.mark.parametrize("cls", [probe.Squares, Squares], ids=["native", "python"])
def test_dataset(cls):
    data = cls(4, offset=1)
    assert isinstance(data, Dataset)
    assert (len(data), data[3], list(data)) == (4, (3, 10), [(0, 1), (1, 2), (2, 5), (3, 10)])
    with pytest.raises(IndexError, match="^Squares index out of range$"):
        data[4]


def test_transform_whose_base_declares_properties():
    image = np.full((16, 16, 3), 255, np.uint8)
    mask = np.ones((16, 16), np.uint8)
    outputs = []
    for cls in (probe.Holes, Holes):
        transform = cls(3, 4, fill_value=7)
        assert list(transform.targets) == ["image", "mask"]
        assert transform.targets["image"] == transform.apply
        assert transform.targets_as_params == ["image"]  # the base's property
        random.seed(5)
        out = transform(image=image, mask=mask, bboxes=[(0.1, 0.1, 0.2, 0.2)])
        outputs.append(out)
        assert A.to_dict(transform)["transform"]["holes"] == 3
        again = A.from_dict(A.to_dict(transform))
        assert type(again) is cls and (again.holes, again.size, again.fill_value) == (3, 4, 7)
    native, python = outputs
    assert np.array_equal(native["image"], python["image"])
    assert np.array_equal(native["mask"], python["mask"])
    assert 0 < (native["image"] == 7).sum() <= 3 * 4 * 4 * 3  # at most three 4x4 holes, 3 channels
    assert native["bboxes"] == [(0.1, 0.1, 0.2, 0.2)]
