"""PbaAugment, the policy-mode training transform, and the MorvaneTransform
stand-in it drives."""

import pickle
import sys

import numpy as np
import pytest
import torch
from PIL import Image
from torchvision import transforms as T

import tarquel.morvane.readers.image_feeder as feeder
from tarquel.morvane.transform.morvane_transform import MorvaneTransform
from image_feeder_data import STATS, RecordingPolicy, pba_document


@pytest.fixture
def recording(monkeypatch):
    RecordingPolicy.created.clear()
    monkeypatch.setattr(feeder, "MorvaneTransform", RecordingPolicy)
    return RecordingPolicy.created


@pytest.fixture
def image():
    pixels = np.random.RandomState(1).randint(0, 256, (30, 40, 3), dtype=np.uint8)
    return Image.fromarray(pixels)


def test_call_matches_torchvision(recording, image):
    aug = feeder.PbaAugment(16, 20, policy="p", hp_policy_epochs=7, morv_file="x",
                            epoch_nums=2, conf={})
    assert list(vars(aug)) == ["normalize", "morvane_transform", "pre_transform",
                               "post_transform"]
    assert aug.normalize is vars(feeder)["__imagenet_stats"]
    torch.manual_seed(11)
    ours = aug(image)
    torch.manual_seed(11)
    pre = T.Compose([T.Resize(20), T.RandomResizedCrop(16), T.RandomHorizontalFlip()])(image)
    expected = T.Compose([T.ToTensor(), T.Normalize(**STATS)])(np.array(pre))
    assert ours.shape == (3, 16, 16) and ours.dtype == torch.float32
    assert torch.equal(ours, expected)
    [(kind, handed)] = recording[0].calls
    assert kind == "apply" and np.array_equal(np.asarray(handed), np.asarray(pre))


def test_without_pre_transform_the_image_is_only_resized(recording, image):
    aug = feeder.PbaAugment(15, 99, pre_transform=False, policy=None, hp_policy_epochs=1)
    assert str(aug.pre_transform) == str(T.Resize(15))
    expected = T.Compose([T.ToTensor(), T.Normalize(**STATS)])(np.array(T.Resize(15)(image)))
    assert torch.equal(aug(image), expected)
    aug.pre_transform = None         # a false pre-transform is skipped
    assert aug(image).shape == (3, 30, 40)


def test_float_result_is_cast_to_8_bit(recording):
    class Floats(RecordingPolicy):
        def apply(self, image):
            return np.full((2, 3, 3), 300.7)

    feeder.MorvaneTransform = Floats
    aug = feeder.PbaAugment(2, 2, pre_transform=False, normalize={"mean": [0] * 3,
                                                                   "std": [1] * 3},
                            policy=None, hp_policy_epochs=1)
    aug.pre_transform = None
    out = aug(Image.new("RGB", (3, 2)))
    assert torch.equal(out, T.ToTensor()(np.full((2, 3, 3), 300.7).astype(np.uint8)))


def test_epoch_and_policy_handed_on(recording):
    aug = feeder.PbaAugment(policy=None, hp_policy_epochs=1)
    assert aug.set_epoch(4) is None and aug.reset_policy([0.5]) is None
    assert recording[0].calls == [("set_epoch", 4), ("reset_policy", [0.5])]


@pytest.mark.parametrize("kwargs, error", [
    ({"hp_policy_epochs": 1}, KeyError),
    ({"policy": None}, KeyError),
    ({"policy": None, "hp_policy_epochs": 1, "normalize": {"average": [0]}}, TypeError),
], ids=["no-policy", "no-epochs", "bad-stats"])
def test_construction_errors(recording, kwargs, error):
    with pytest.raises(error):
        feeder.PbaAugment(**kwargs)
    assert len(recording) == (1 if error is TypeError else 0)


def test_pickles(image):
    aug = feeder.PbaAugment(8, 10, policy=pba_document([[0.0, 0.5, 0.0, 0.5]]),
                            hp_policy_epochs=1)
    back = pickle.loads(pickle.dumps(aug))
    assert type(back) is feeder.PbaAugment and type(back.morvane_transform) is MorvaneTransform
    assert back(image).shape == (3, 8, 8)


# ---- the MorvaneTransform stand-in ---------------------------------------------------

def test_policy_of_each_epoch(image):
    # Epoch 0 applies nothing; epoch 1 rotates by 30 degrees for sure.
    document = pba_document([[0.0, 1.0, 0.0, 1.0], [1.0, 1.0, 0.0, 0.0]], schedule_epoch=2)
    policy = MorvaneTransform.create(document, stage="search", train_epochs=4)
    assert "hp_policy" not in document
    assert len(policy.epoch_policies) == 4 and policy.stage == "search"
    before = np.asarray(image).copy()
    out0 = policy.apply(image)
    assert out0.dtype == np.uint8 and np.array_equal(out0, before)
    assert policy.set_epoch(2) is None
    out2 = policy.apply(image)
    assert out2.shape == before.shape and not np.array_equal(out2, before)
    assert np.array_equal(np.asarray(image), before)     # the input is never changed
    policy.reset_policy([0.0, 0.0, 0.0, 0.0])
    assert np.array_equal(policy.apply(image), before)
    policy.set_epoch(99)                                  # past the end: the last policy
    assert np.array_equal(policy.apply(image), before)


def test_cutout_through_the_policy(image):
    policy = MorvaneTransform.create(pba_document([[0.0, 0.0, 1.0, 1.0]]), train_epochs=1)
    out = policy.apply(image)
    assert (out == 128).all(axis=2).sum() >= 16 * 16     # one or two 16 x 16 grey holes
    assert not np.array_equal(out, np.asarray(image))


def test_stand_in_refusals():
    with pytest.raises(ValueError):
        MorvaneTransform.create({"morvane_mode": "FastAA", "schedule": [], "operators": []})
    bad = MorvaneTransform.create(pba_document([[1.0, 1.0, 1.0, 1.0]], operators=("Blur", "x")))
    with pytest.raises(KeyError, match="Blur"):
        bad.apply(Image.new("RGB", (4, 4)))


def test_pixel_ops_imported_on_first_use(python):
    result = python(
        "import sys\n"
        "import tarquel.morvane.readers.image_feeder\n"
        "print('tarquel.morvane.transform.ops.pixel_ops' in sys.modules)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False\n"
