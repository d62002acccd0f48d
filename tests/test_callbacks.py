"""The stop condition stand-in, in Ray Tune's callable form."""

import pytest

from tarquel.morvane.utils.callbacks import CustomStopper


def stop_iteration(stopper, rewards, trial_id="t1"):
    """The training iteration at which the stopper first says stop, or None."""
    for iteration, reward in enumerate(rewards, 1):
        result = {"training_iteration": iteration}
        if reward is not None:
            result["val_acc"] = reward
        if stopper(trial_id, result):
            return iteration
    return None


@pytest.mark.parametrize("kwargs, rewards, expected", [
    ({"use_early_stopping": False, "epochs": 3}, [0.1] * 5, 3),
    ({"use_early_stopping": False, "epochs": 9}, [0.1] * 5, None),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 9, "baseline": 0.1,
      "patience": 2, "min_delta": 0.001}, [0.5, 0.5, 0.5, 0.5], 3),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 9, "baseline": 0.1,
      "patience": 2, "min_delta": 0.001}, [0.2, 0.3, 0.4, 0.5, 0.6], None),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 9, "baseline": 0.9,
      "patience": 2, "min_delta": 0.001}, [0.5, 0.6], 2),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 9, "baseline": 0.1,
      "patience": 2, "min_delta": 0.1}, [0.3, 0.35, 0.39], 3),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 4, "baseline": 0.1,
      "patience": 30, "min_delta": 0.001}, [0.2, 0.3, 0.4, 0.5], 4),
    ({"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 9, "baseline": 0.1,
      "patience": 1, "min_delta": 0.001}, [None, None, 0.5], None),
], ids=["epochs", "not-yet", "flat", "rising", "below-baseline", "within-min-delta",
        "epochs-first", "reward-absent"])
def test_stop_iteration(kwargs, rewards, expected):
    assert stop_iteration(CustomStopper(**kwargs), rewards) == expected


def test_trials_counted_apart():
    stopper = CustomStopper(use_early_stopping=True, reward_attr="val_acc", epochs=9,
                            baseline=0.1, patience=2, min_delta=0.001)
    assert not stopper("a", {"training_iteration": 1, "val_acc": 0.5})
    assert not stopper("a", {"training_iteration": 2, "val_acc": 0.5})
    assert not stopper("b", {"training_iteration": 1, "val_acc": 0.5})
    assert stopper("a", {"training_iteration": 3, "val_acc": 0.5})


def test_keywords_only():
    with pytest.raises(TypeError):
        CustomStopper(False, 3)
    with pytest.raises(ValueError):
        CustomStopper(use_early_stopping=True, epochs=3)
