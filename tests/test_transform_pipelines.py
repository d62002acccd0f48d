"""The transform pipelines: scale_crop, inception_preproccess,
tarquel_preproccess and get_transform, compared with lists built from
torchvision directly."""

import numpy as np
import pytest
import torch
from PIL import Image
from torchvision import transforms as T

import tarquel.morvane.readers.image_feeder as feeder
from image_feeder_data import MODULE, STATS, RecordingPolicy

CUSTOM = {"mean": [0.5, 0.5, 0.5], "std": [0.25, 0.25, 0.25]}


def expected_steps(kind, input_size=224, scale_size=256, stats=STATS):
    norm = T.Normalize(**stats)
    return {
        "crop": [T.Resize(scale_size), T.CenterCrop(input_size), T.ToTensor(), norm],
        "no_crop": [T.Resize(input_size), T.ToTensor(), norm],
        "tta": [T.Resize(scale_size), T.RandomResizedCrop(input_size), T.ToTensor(), norm],
        "inception": [T.RandomResizedCrop(input_size), T.RandomHorizontalFlip(), T.ToTensor(),
                      norm],
    }[kind]


@pytest.fixture
def image():
    pixels = np.random.RandomState(3).randint(0, 256, (40, 52, 3), dtype=np.uint8)
    return Image.fromarray(pixels)


def same_output(ours, steps, image, seed=5):
    torch.manual_seed(seed)
    a = ours(image)
    torch.manual_seed(seed)
    b = T.Compose(steps)(image)
    return torch.equal(a, b)


@pytest.mark.parametrize("args, kwargs, kind", [
    ((224, 256), {}, "crop"),
    ((24, 32), {"mode": "crop", "normalize": CUSTOM}, "crop"),
    ((24,), {"mode": "no_crop"}, "no_crop"),
    ((24, 32), {"mode": "tta"}, "tta"),
], ids=["crop-default", "crop-custom-stats", "no-crop-without-scale", "tta"])
def test_scale_crop(capsys, image, args, kwargs, kind):
    steps = expected_steps(kind, *args, stats=kwargs.get("normalize", STATS))
    ours = feeder.scale_crop(*args, **kwargs)
    assert capsys.readouterr().out == "t_list:%s\n" % (steps,)
    assert type(ours) is T.Compose and str(ours) == str(T.Compose(steps))
    assert same_output(ours, steps, image)


def test_scale_crop_failures(capsys):
    def reference():
        try:
            t_list
        except UnboundLocalError as e:
            return str(e)
        t_list = None   # noqa: F841 (makes t_list a local, as in the builder)

    with pytest.raises(UnboundLocalError) as info:
        feeder.scale_crop(224, 256, mode="inception")
    assert str(info.value) == reference()
    with pytest.raises(Exception) as ours:
        feeder.scale_crop(224, mode="crop")
    with pytest.raises(Exception) as library:
        T.Resize(None)
    assert type(ours.value) is type(library.value) and str(ours.value) == str(library.value)
    with pytest.raises(TypeError):
        feeder.scale_crop(224, 256, normalize={"mean": [0], "sd": [1]})
    assert capsys.readouterr().out == ""


def test_inception_preproccess(capsys, image):
    ours = feeder.inception_preproccess(24)
    assert str(ours) == str(T.Compose(expected_steps("inception", 24)))
    assert same_output(ours, expected_steps("inception", 24), image)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("kwargs, kind, sizes", [
    ({"augment": False, "mode": "crop"}, "crop", (224, 256)),
    ({"augment": False, "mode": "tta", "input_size": 20, "scale_size": 30}, "tta", (20, 30)),
    ({"mode": "crop", "input_size": 20, "scale_size": 30, "extra": 1}, "crop", (20, 30)),
    ({"mode": "no_crop", "input_size": 20, "normalize": CUSTOM}, "no_crop", (20, 256)),
    ({"mode": "inception", "scale_size": 512, "policy": None}, "inception", (224, 256)),
    # The default mode: inception-style for training, the centre crop for evaluation.
    ({}, "inception", (224, 256)),
    ({"augment": False}, "crop", (224, 256)),
], ids=["eval-crop", "eval-tta", "train-crop", "train-no-crop-ignores-stats",
        "inception-ignores-scale", "normal-train", "normal-eval"])
def test_get_transform(capsys, image, kwargs, kind, sizes):
    ours = feeder.get_transform(**kwargs)
    steps = expected_steps(kind, *sizes)
    assert str(ours) == str(T.Compose(steps))
    assert same_output(ours, steps, image)
    printed = capsys.readouterr().out
    assert printed == ("" if kind == "inception" else "t_list:%s\n" % (steps,))


@pytest.mark.parametrize("kwargs, error", [
    ({"augment": True, "mode": "tta"}, AssertionError),
    ({"augment": True, "mode": "other"}, AssertionError),
    ({"augment": False, "mode": "inception"}, UnboundLocalError),
    ({"augment": False, "mode": "morvane"}, UnboundLocalError),
], ids=["train-tta", "train-unknown", "eval-inception", "eval-morvane"])
def test_get_transform_failures(capsys, kwargs, error):
    with pytest.raises(error) as info:
        feeder.get_transform(**kwargs)
    if error is AssertionError:
        assert info.value.args == ()


def test_policy_mode(monkeypatch, capsys):
    monkeypatch.setattr(feeder, "MorvaneTransform", RecordingPolicy)
    RecordingPolicy.created.clear()
    policy = {"any": "object"}
    ours = feeder.get_transform(mode="morvane", policy=policy, hp_policy_epochs=50, stage="train",
                                morv_file="f.json", epoch_nums=3, input_size=20, scale_size=30)
    assert type(ours) is feeder.PbaAugment
    [made] = RecordingPolicy.created
    assert made.policy is policy and (made.stage, made.train_epochs) == ("search", 50)
    assert ours.morvane_transform is made and ours.normalize is vars(feeder)["__imagenet_stats"]
    assert str(ours.pre_transform) == str(T.Compose(
        [T.Resize(30), T.RandomResizedCrop(20), T.RandomHorizontalFlip()]))
    assert capsys.readouterr().out == ""

    with pytest.raises(KeyError, match="policy"):
        feeder.get_transform(mode="morvane", hp_policy_epochs=50)
    with pytest.raises(TypeError) as twice:
        feeder.get_transform(mode="morvane", policy=policy, hp_policy_epochs=5, normalize=CUSTOM)

    def tarquel_preproccess(**kwargs):
        pass

    tarquel_preproccess.__module__ = MODULE
    tarquel_preproccess.__qualname__ = "tarquel_preproccess"
    with pytest.raises(TypeError) as reference:
        tarquel_preproccess(normalize=None, **{"normalize": CUSTOM})
    assert str(twice.value) == str(reference.value)


def test_tarquel_preproccess(monkeypatch):
    monkeypatch.setattr(feeder, "MorvaneTransform", RecordingPolicy)
    ours = feeder.tarquel_preproccess(20, 30, pre_transform=False, policy=1, hp_policy_epochs=2)
    assert ours.normalize is vars(feeder)["__imagenet_stats"]
    assert str(ours.pre_transform) == str(T.Resize(20))
    custom = feeder.tarquel_preproccess(20, 30, normalize=CUSTOM, policy=1, hp_policy_epochs=2)
    assert custom.normalize is CUSTOM
    assert str(custom.post_transform) == str(T.Compose([T.ToTensor(), T.Normalize(**CUSTOM)]))
    with pytest.raises(TypeError):
        feeder.tarquel_preproccess(20, policy=1, hp_policy_epochs=2)


def test_builders_looked_up_at_each_call(monkeypatch, capsys):
    made = []
    monkeypatch.setattr(feeder, "scale_crop", lambda **kw: made.append(kw) or "crop")
    assert feeder.get_transform(augment=False, mode="tta") == "crop"
    assert made == [{"input_size": 224, "scale_size": 256,
                     "normalize": vars(feeder)["__imagenet_stats"], "mode": "tta"}]
