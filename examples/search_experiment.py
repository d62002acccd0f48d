"""Run a search through the search experiment on a local Ray Tune.

The bundled classification configuration (data/experiment/search_config.json,
over the lists of data/classify) is completed by config_guard, its lists are
sampled into the workspace, prepared into a search spec by
RayMorvaneExperiment._search, and handed to an algorithm object of this
example whose ray_fit runs the trials with Ray Tune and whose result_export
wraps the best trial's policy into a user-policy document.
"""

import json
import os
import sys

import numpy as np

os.environ.setdefault("RAY_AIR_NEW_OUTPUT", "0")  # Tune's plain progress output
import ray  # noqa: E402
from ray import train, tune  # noqa: E402

from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment  # noqa: E402
from tarquel.morvane.utils import config_guard  # noqa: E402
from tarquel.morvane.utils.policy_tools import fastaa_convert_user_policy  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data", "experiment")
OUT = globals().get("OUT", os.path.join(HERE, "out"))
PATH_KEYS = ["train_ann_file", "val_ann_file", "label_list", "train_img_prefix",
             "val_img_prefix"]


def trainable(config):
    """A stand-in trainer: its reward rises with the policy's mean, then levels off."""
    policy = config["search_space"]["hp_policy"]
    mean = sum(policy) / len(policy)
    for step in range(1, 100):
        reward = round(min(0.5 + 0.1 * step * (1 + mean), 0.8), 4)
        train.report({config["task_config"]["reward_attr"]: reward})


class FastAA:
    """The example's algorithm object: trials on Ray Tune, a FastAA document out."""

    def ray_fit(self, search_spec):
        self.analysis = tune.run(trainable, **search_spec, num_samples=2, verbose=0)

    def result_export(self, conf):
        reward_attr = conf["task_config"]["reward_attr"]
        best = max(self.analysis.trials, key=lambda t: t.last_result[reward_attr])
        epochs = best.last_result["training_iteration"]
        schedule = [[epochs, best.config["search_space"]["hp_policy"]]]
        return fastaa_convert_user_policy(conf["search_space"]["operators"], schedule,
                                          conf["task_config"]["task_type"])


def load_conf():
    with open(os.path.join(DATA, "search_config.json")) as f:
        raw = json.load(f)
    raw["task_config"]["workspace"] = os.path.join(OUT, "search_experiment")
    for key in PATH_KEYS:  # the configuration's paths are relative to its folder
        raw["data_config"][key] = os.path.join(DATA, raw["data_config"][key])
    return {
        "task_config": config_guard.check_task_config(raw["task_config"]),
        "data_config": config_guard.check_data_config(raw["data_config"]),
        "resource_config": config_guard.check_resource_config(raw["resource_config"]),
        "search_space": config_guard.check_search_space(raw["search_space"]),
    }


def main():
    np.random.seed(0)  # the initial policy is drawn from NumPy's global generator
    conf = load_conf()
    algo = FastAA()
    # Trial workers import nothing of this script: ship the trainable by value.
    ray.cloudpickle.register_pickle_by_value(sys.modules[__name__])
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False, configure_logging=False)
    experiment = RayMorvaneExperiment(conf, algo)
    try:
        document = experiment._search()
    finally:
        ray.shutdown()
    data_config = conf["data_config"]
    print("sampled lists:", os.path.relpath(data_config["train_ann_file"], OUT),
          os.path.relpath(data_config["val_ann_file"], OUT),
          "train_total_images:", data_config["train_total_images"])
    print("search spec keys:", list(experiment.search_spec))
    print("stop condition:", experiment.search_spec["stop"])
    print("last iterations:", sorted(t.last_result["training_iteration"]
                                     for t in algo.analysis.trials))
    print(document)


main()
