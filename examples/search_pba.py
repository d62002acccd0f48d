"""The example's search algorithm and trainer: population-based training on Ray Tune.

``PBA`` stands in for the host's algorithm class of that name (a deployment
replaces it with its own). The search experiment hands it the search spec;
``ray_fit`` runs Ray Tune's PopulationBasedTraining over the trials, each of
which trains a small CNN on the sampled list through ``get_loaders`` in
policy mode and reports ``val_acc``. At every exploit step a weak trial goes
on from a strong trial's checkpoint with that trial's policy vector
perturbed (the explore step), and PBT logs the step (log_config).

After the run ``ray_fit`` lays the experiment directory out as the
post-search tools read it: trial folders "RayModel_<n>_..." (named so while
the run goes, through ``trial_dirname_creator``) and the exploit logs copied
from Ray 2.x's "pbt_policy_<trial id>.txt" to "pbt_policy_%05d.txt", <n>
being the trial's number, the one its exploit-log lines name it by.

The trainer pieces (``policy_document``, ``make_loaders``, ``SmallNet``,
``train_epoch``, ``evaluate``) also serve the training with the found policy
after the search. This module is imported by path (the example pipeline and
the engine test), so the trials get it by value, not by import.
"""

import copy
import json
import os
import random
import re
import shutil
import sys
import tempfile

import numpy as np
import torch
from torch import nn

from tarquel.morvane.algo.basic import BasicAlgo
from tarquel.morvane.readers.image_feeder import get_loaders
from tarquel.morvane.utils.policy_tools import locate_policy_value

INPUT_SIZE = 32   # the bundled images are 32 x 32
SCALE_SIZE = 36
TRIAL_PREFIX = "RayModel"
# Each explore step moves a policy value by one of these, or (with the
# resample probability) draws it anew; values stay tenths in [0, 1].
PERTURB_STEPS = (-0.2, -0.1, 0.1, 0.2)


# -- the experiment configuration -------------------------------------------

CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "experiment",
                      "search_config.json")
PATH_KEYS = ["train_ann_file", "val_ann_file", "label_list", "train_img_prefix",
             "val_img_prefix"]


def example_conf(workspace, epochs=None, path=CONFIG):
    """The bundled configuration, completed by config_guard, with its paths
    (relative to its folder) made absolute and the workspace set."""
    from tarquel.morvane.utils import config_guard
    with open(path) as f:
        raw = json.load(f)
    raw["task_config"]["workspace"] = workspace
    if epochs is not None:
        raw["task_config"][raw["task_config"]["task_type"]]["epochs"] = epochs
    folder = os.path.dirname(os.path.abspath(path))
    for key in PATH_KEYS:
        raw["data_config"][key] = os.path.join(folder, raw["data_config"][key])
    return {
        "task_config": config_guard.check_task_config(raw["task_config"]),
        "data_config": config_guard.check_data_config(raw["data_config"]),
        "resource_config": config_guard.check_resource_config(raw["resource_config"]),
        "search_space": config_guard.check_search_space(raw["search_space"]),
    }


# -- the trainer ------------------------------------------------------------

def policy_document(operators, hp_policy, epochs, task_type="classifier"):
    """A one-segment PBA user-policy document holding `hp_policy` for all
    `epochs`: the form the policy transform reads."""
    config = [{"name": name, "prob": hp_policy[2 * i], "magtitude": hp_policy[2 * i + 1]}
              for i, name in enumerate(operators)]
    return {"morvane_mode": "PBA",
            "schedule": [{"start_epoch": 0, "end_epoch": epochs - 1, "config": config}],
            "operators": list(operators), "schedule_epoch": epochs, "task_type": task_type}


def class_count(data_config):
    with open(data_config["label_list"]) as f:
        return sum(1 for line in f if line.strip())


def make_loaders(data_config, policy, epochs, batch_size=4):
    """Policy-mode loaders over the workspace lists (read in this process)."""
    return get_loaders(INPUT_SIZE, SCALE_SIZE, workers=0, train_batch_size=batch_size,
                       val_batch_size=16,
                       train_data_root=data_config["train_img_prefix"],
                       val_data_root=data_config["val_img_prefix"],
                       train_list=data_config["train_ann_file"],
                       val_list=data_config["val_ann_file"],
                       transform_mode="morvane", policy=policy, hp_policy_epochs=epochs,
                       conf={"train_type": "single_label",
                             "class_num": class_count(data_config)})


class SmallNet(nn.Module):
    """Two convolutions and a linear layer: enough for shapes on 32 x 32 images."""

    def __init__(self, classes):
        super().__init__()
        self.features = nn.Sequential(
            nn.Conv2d(3, 8, 3, padding=1), nn.ReLU(), nn.MaxPool2d(2),
            nn.Conv2d(8, 16, 3, padding=1), nn.ReLU(), nn.AdaptiveAvgPool2d(1))
        self.head = nn.Linear(16, classes)

    def forward(self, x):
        return self.head(torch.flatten(self.features(x), 1))


def make_optimizer(model):
    return torch.optim.Adam(model.parameters(), lr=0.01)


def seed_all(seed):
    """Seeds what the training draws from: torch, NumPy and `random` (the
    policy transform's coin flips and the operators' draws)."""
    torch.manual_seed(seed)
    np.random.seed(seed % 2 ** 32)
    random.seed(seed)


def train_epoch(model, optimizer, loader, epoch):
    """One epoch under the policy of `epoch`; returns (mean loss, accuracy)."""
    loader.dataset.set_epoch(epoch)  # reaches the policy transform
    model.train()
    loss_sum, right, seen = 0.0, 0, 0
    for images, labels in loader:
        optimizer.zero_grad()
        out = model(images)
        loss = nn.functional.cross_entropy(out, labels)
        loss.backward()
        optimizer.step()
        loss_sum += loss.item() * len(labels)
        right += (out.argmax(1) == labels).sum().item()
        seen += len(labels)
    return loss_sum / seen, right / seen


def evaluate(model, loader):
    model.eval()
    right, seen = 0, 0
    with torch.no_grad():
        for images, labels in loader:
            right += (model(images).argmax(1) == labels).sum().item()
            seen += len(labels)
    return right / seen


def RayModel(config):
    """The trial: trains under the trial's policy vector, reports val_acc per epoch.

    Starts from the checkpoint Ray hands it after an exploit step (the
    clone source's weights and epoch), with the trial's new policy.
    """
    from ray import train
    torch.set_num_threads(1)  # trials share the cores
    task_config = config["task_config"]
    search_space = config["search_space"]
    epochs = task_config[task_config["task_type"]]["epochs"]
    policy = policy_document(search_space["operators"], search_space["hp_policy"], epochs,
                             task_config["task_type"])
    train_loader, val_loader = make_loaders(config["data_config"], policy, epochs)
    model = SmallNet(class_count(config["data_config"]))
    optimizer = make_optimizer(model)
    start = 0
    checkpoint = train.get_checkpoint()
    if checkpoint is not None:
        with checkpoint.as_directory() as folder:
            state = torch.load(os.path.join(folder, "state.pt"))
        model.load_state_dict(state["model"])
        optimizer.load_state_dict(state["optimizer"])
        start = state["epoch"]
    trial = int(train.get_context().get_trial_id().rsplit("_", 1)[-1])
    for epoch in range(start, epochs):
        seed_all(1000 * trial + epoch)
        loss, _ = train_epoch(model, optimizer, train_loader, epoch)
        val_acc = evaluate(model, val_loader)
        with tempfile.TemporaryDirectory() as folder:
            torch.save({"model": model.state_dict(), "optimizer": optimizer.state_dict(),
                        "epoch": epoch + 1}, os.path.join(folder, "state.pt"))
            train.report({task_config["reward_attr"]: val_acc, "loss": round(loss, 4)},
                         checkpoint=train.Checkpoint.from_directory(folder))


# -- the search -------------------------------------------------------------

def tag_number(tag):
    """The number in front of an experiment tag ("3", "3_hp_policy=...",
    "3@perturbed[...]"): the trial's number."""
    return int(re.match(r"\d+", tag).group())


def trial_number(trial):
    """The trial's number, the name its exploit-log lines give it."""
    return tag_number(trial.experiment_tag)


def result_lines(trial_folder):
    """The trial's result.json, one mapping per reported epoch."""
    with open(os.path.join(trial_folder, "result.json")) as f:
        return [json.loads(line) for line in f if line.strip()]


def trial_dirname(trial):
    return "%s_%d_%s" % (TRIAL_PREFIX, trial_number(trial), trial.trial_id)


def initial_policy(size):
    """Random tenths from NumPy's global generator, as the search-space
    preparation draws the initial vector."""
    return (np.random.randint(0, 11, size) / 10.0).tolist()


def explore(config, resample_probability=0.2):
    """PBT's explore step on the policy vector: each value moves by a
    PERTURB_STEPS step or, now and then, is drawn anew; the index vector
    follows."""
    search_space = config["search_space"]
    policy = []
    for value in search_space["hp_policy"]:
        if random.random() < resample_probability:
            value = random.randrange(11) / 10
        else:
            value = value + random.choice(PERTURB_STEPS)
        policy.append(round(min(1.0, max(0.0, value)), 1))
    search_space["hp_policy"] = policy
    if "hp_policy_index" in search_space:
        search_space["hp_policy_index"] = locate_policy_value(policy,
                                                              search_space["operator_space"])
    return config


def current_result_pbt(**options):
    """Ray Tune's PopulationBasedTraining, with each trial's last_result
    current when the scheduler sees a result.

    Ray 2.9 updates a trial's last_result only after the scheduler's call,
    and the exploit log (log_config) reads the epochs from it: the trial
    whose result starts a step is logged one epoch behind, and in
    synchronous mode that can be the clone source, whose checkpoint is the
    newer one.
    """
    from ray.tune.schedulers import PopulationBasedTraining

    class CurrentResultPBT(PopulationBasedTraining):
        def on_trial_result(self, tune_controller, trial, result):
            trial.run_metadata.last_result = result  # Ray sets it again right after
            return super().on_trial_result(tune_controller, trial, result)

    return CurrentResultPBT(**options)


class PBA(BasicAlgo):
    """Population-based augmentation search on Ray Tune (the example's).

    Keywords: `num_samples` (trials), `perturbation_interval` (epochs between
    exploit steps), `name` (experiment folder under the workspace), `seed`
    (the scheduler's draws), `callbacks` (Ray Tune callbacks), `verbose`.
    """

    def __init__(self, *, num_samples=4, perturbation_interval=2, name="pba_search", seed=0,
                 callbacks=None, verbose=1, **kwargs):
        super().__init__(**kwargs)
        self.num_samples = num_samples
        self.perturbation_interval = perturbation_interval
        self.name = name
        self.seed = seed
        self.callbacks = list(callbacks or [])
        self.verbose = verbose
        self.analysis = None
        self.work_home = None

    def ray_fit(self, search_spec):
        import ray
        from ray import tune
        # The trials cannot import this module by name: ship it by value.
        ray.cloudpickle.register_pickle_by_value(sys.modules[type(self).__module__])
        random.seed(self.seed)  # the scheduler's clone choices and explore draws
        spec = dict(search_spec)
        # A trial config of its own for Tune: the experiment's stays plain.
        spec["config"] = config = copy.deepcopy(search_spec["config"])
        reward_attr = config["task_config"]["reward_attr"]
        section = config["search_space"]
        # Each trial starts from its own policy vector: the prepared one for
        # trial 0, drawn as the preparation draws it for the others.
        policies = [section["hp_policy"]] + [
            initial_policy(len(section["hp_policy"])) for _ in range(self.num_samples - 1)]
        section["hp_policy"] = tune.grid_search(policies)
        if "hp_policy_index" in section:
            operator_space = section["operator_space"]
            section["hp_policy_index"] = tune.sample_from(
                lambda trial_config: locate_policy_value(
                    trial_config["search_space"]["hp_policy"], operator_space))
        # Synchronous: every trial reaches each exploit step before any goes
        # on, so even a short run has its steps.
        scheduler = current_result_pbt(
            time_attr="training_iteration", metric=reward_attr, mode="max",
            perturbation_interval=self.perturbation_interval, custom_explore_fn=explore,
            log_config=True, synch=True)
        self.analysis = tune.run(RayModel, name=self.name, scheduler=scheduler,
                                 trial_dirname_creator=trial_dirname, callbacks=self.callbacks,
                                 verbose=self.verbose, **spec)
        self.work_home = os.path.join(search_spec["local_dir"], self.name)
        self.lay_out()

    def lay_out(self):
        """Exploit logs under the names the post-search tools read."""
        for trial in self.analysis.trials:
            source = os.path.join(self.work_home, "pbt_policy_%s.txt" % trial.trial_id)
            if os.path.isfile(source):
                shutil.copyfile(source, os.path.join(self.work_home,
                                                     "pbt_policy_%05d.txt" % trial_number(trial)))

    def result_export(self, conf):
        """The run as the post-search chain starts from it."""
        reward_attr = conf["task_config"]["reward_attr"]
        return {"work_home": self.work_home,
                "trials": {trial_number(t): t.last_result.get(reward_attr)
                           for t in self.analysis.trials}}


def exploit_steps(work_home):
    """Ray's global exploit log of the run: one six-field list per step."""
    path = os.path.join(work_home, "pbt_global.txt")
    if not os.path.isfile(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def exploit_log_names(work_home):
    """The exploit logs laid out for the post-search tools, by trial number."""
    names = {}
    for name in sorted(os.listdir(work_home)):
        match = re.fullmatch(r"pbt_policy_(\d{5,})\.txt", name)
        if match:
            names[int(match.group(1))] = name
    return names


# -- after the search -------------------------------------------------------

def post_search(work_home, schedule_epoch, out_dir, operators_repeat=1, reward_attr="val_acc"):
    """The post-search chain on the run in `work_home`: reward traces, the
    best trial, its user-policy document, the policy file in `out_dir`, the
    per-epoch policies and the display vector. Returns what each step gave."""
    import pandas as pd
    from tarquel.morvane.utils import policy_tools as pt

    pt.trace_trial_sched(work_home, reward_attr=reward_attr, schedule_epoch=schedule_epoch)
    traces = {}
    for name in sorted(os.listdir(work_home)):
        match = re.fullmatch(r"pbt_(\d+)_result_trace\.csv", name)
        if match:
            traces[int(match.group(1))] = pd.read_csv(os.path.join(work_home, name))
    res_txt, best_trial = pt.get_best_policy(work_home, reward_attr=reward_attr)
    document = pt.pba_convert_user_policy(best_trial, res_txt, schedule_epoch)
    pt.trial_result(document).dump_best_policy(out_dir)
    policy_file = os.path.join(out_dir, "morvane_config.json")
    with open(policy_file) as f:
        policy = json.load(f)
    per_epoch = pt.parse_user_policy_schedule(policy, schedule_epoch)
    pairs, _ = pt.parse_log(res_txt, schedule_epoch)  # the best lineage's segments
    display = pt.calculate_show_scheduler(pairs, operators_repeat)
    return {"traces": traces, "res_txt": res_txt, "best_trial": best_trial,
            "document": document, "policy_file": policy_file, "policy": policy,
            "per_epoch": per_epoch, "segments": pairs, "display": display}


def train_with_policy(data_config, policy, epochs, seed=0):
    """Trains a new SmallNet for `epochs` epochs in policy mode under the
    parsed policy file `policy` (its schedule stretched to `epochs`).
    Yields (epoch, policy vector, loss, accuracy, val_acc) per epoch."""
    seed_all(seed)
    train_loader, val_loader = make_loaders(data_config, policy, epochs)
    policy_transform = train_loader.dataset.transform.morvane_transform
    model = SmallNet(class_count(data_config))
    optimizer = make_optimizer(model)
    for epoch in range(epochs):
        loss, accuracy = train_epoch(model, optimizer, train_loader, epoch)
        yield epoch, policy_transform.current_policy(), loss, accuracy, evaluate(model, val_loader)
