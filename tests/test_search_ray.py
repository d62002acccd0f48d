"""A search run on the real Ray Tune: the search spec drives tune.run as it stands."""

import glob
import json
import os

import pytest

ray = pytest.importorskip("ray", reason="Ray Tune is not installed in this interpreter; "
                                        "the real-engine search test needs ray[tune]")
from ray import train, tune  # noqa: E402

from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment  # noqa: E402
from tarquel.morvane.utils import config_guard  # noqa: E402

def trainable(config):
    """Reports a reward per iteration, rising or flat as the configuration says."""
    rising = config["passenger"]["shape"] == "rising"
    for step in range(1, 50):
        reward = 0.2 + 0.1 * step if rising else 0.5
        train.report({config["task_config"]["reward_attr"]: reward})


class PBA:
    """Runs the search spec on Ray Tune and exports what the trials reached."""

    def ray_fit(self, search_spec):
        self.analysis = tune.run(trainable, **search_spec, num_samples=2, verbose=0)

    def result_export(self, conf):
        self.conf_seen = json.loads(json.dumps(conf))
        return sorted(t.last_result["training_iteration"] for t in self.analysis.trials)


def write_lists(root):
    lines = ["img_%d,%d" % (i, i % 2) for i in range(6)]
    for name in ("train.txt", "val.txt"):
        (root / name).write_text("\n".join(lines) + "\n")
    (root / "labels.txt").write_text("0:cat\n1:dog\n")


@pytest.mark.parametrize("early_stopper, shape, stopped_at", [
    (None, "rising", 4),
    ({"reward_attr": "val_acc", "patience": 2}, "flat", 3),
], ids=["epochs", "early-stopping"])
def test_search_on_ray_tune(ray_session, tmp_path, monkeypatch, early_stopper, shape, stopped_at):
    monkeypatch.chdir(tmp_path)
    write_lists(tmp_path)
    task_config = config_guard.check_task_config({
        "workspace": "ws",
        "classifier": {"epochs": 4, "early_stopper": early_stopper},
    })
    data_config = config_guard.check_data_config({
        "train_ann_file": "train.txt", "val_ann_file": "val.txt", "delimiter": ",",
        "label_list": "labels.txt", "train_img_prefix": "images", "val_img_prefix": "images",
    })
    conf = {"task_config": task_config, "data_config": data_config,
            "resource_config": config_guard.check_resource_config({"gpu": 0}),
            "search_space": {"operator_space": ["Rotate", "Cutout"]},
            "passenger": {"shape": shape}}
    algo = PBA()
    assert RayMorvaneExperiment(conf, algo)._search() == [stopped_at, stopped_at]

    workspace = str(tmp_path / "ws")
    results = glob.glob(os.path.join(workspace, "*", "*", "result.json"))
    assert len(results) == 2
    for path in results:
        with open(path) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        assert [row["training_iteration"] for row in rows] == list(range(1, stopped_at + 1))
        assert rows[-1]["config"]["task_config"]["model_type"] == (
            "model_classifer_dorvex.ModelClassiferPellam")
    seen = algo.conf_seen
    assert seen["search_space"]["morvane_mode"] == "PBA"
    assert len(seen["search_space"]["hp_policy_index"]) == 4
    assert seen["task_config"]["reward_attr"] == "val_acc" and seen["cwd"] == os.getcwd()
    assert seen["data_config"]["classifier_type"] == "single_label"
