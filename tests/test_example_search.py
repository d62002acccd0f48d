"""The example's population-based search on the real Ray Tune, through to the
training that uses the policy it found (a tiny run: 2 trials, 2 epochs)."""

import importlib.util
import json
import math
import os
import sys

import numpy as np
import pytest

pytest.importorskip("ray", reason="Ray Tune is not installed in this interpreter; "
                                  "the real-engine search tests need ray[tune]")

from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
EPOCHS = 2


def example_module(name):
    """An examples/ module, imported by path (examples/ is no package)."""
    if name not in sys.modules:
        spec = importlib.util.spec_from_file_location(name, os.path.join(EXAMPLES, name + ".py"))
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        spec.loader.exec_module(module)
    return sys.modules[name]


@pytest.fixture(scope="module")
def run(ray_session, tmp_path_factory):
    """The search, laid out, and the post-search chain on it."""
    pba = example_module("search_pba")
    root = tmp_path_factory.mktemp("example")
    conf = pba.example_conf(str(root / "ws"), epochs=EPOCHS)
    operators_repeat = conf["search_space"]["operators_repeat"]
    algo = pba.PBA(num_samples=2, perturbation_interval=1, verbose=0)
    np.random.seed(0)
    export = RayMorvaneExperiment(conf, algo)._search()
    chain = pba.post_search(export["work_home"], EPOCHS, str(root), operators_repeat)
    chain["operators_repeat"] = operators_repeat
    return pba, conf, export, chain


def read_exploit_log(path):
    """Ray's own line form: [target tag, clone tag, target epochs, clone epochs,
    clone config, new config], as JSON."""
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def test_trials_are_laid_out_for_the_post_search_tools(run):
    pba, conf, export, chain = run
    work_home = export["work_home"]
    assert sorted(export["trials"]) == [0, 1]
    for number in (0, 1):
        [folder] = [name for name in os.listdir(work_home)
                    if name.startswith("RayModel_%d_" % number)]
        lines = pba.result_lines(os.path.join(work_home, folder))
        assert lines[-1]["training_iteration"] == EPOCHS
    logs = pba.exploit_log_names(work_home)
    assert logs, "PBT made no exploit step"
    for number, name in logs.items():
        for record in read_exploit_log(os.path.join(work_home, name)):
            assert pba.tag_number(record[0]) == number
    # The trials started from their own policies, the first from the prepared one.
    params = {}
    for name in os.listdir(work_home):
        if name.startswith("RayModel_"):
            first = pba.result_lines(os.path.join(work_home, name))[0]
            params[name] = first["config"]["search_space"]["hp_policy"]
    assert conf["search_space"]["hp_policy"] in params.values()
    assert len({tuple(p) for p in params.values()}) == 2


def test_policy_file_holds_the_best_trials_policy_from_its_exploit_log(run):
    pba, conf, export, chain = run
    work_home = export["work_home"]
    best = chain["best_trial"]
    traced = {number: trace["val_acc"].max() for number, trace in chain["traces"].items()}
    assert set(traced) == set(pba.exploit_log_names(work_home))
    assert traced[best] == max(traced.values())

    records = read_exploit_log(os.path.join(work_home, pba.exploit_log_names(work_home)[best]))
    segments, start = [], 0
    for record in records:
        segments.append((record[3] - start, record[4]["search_space"]["hp_policy"]))
        start = record[3]
    segments.append((EPOCHS - start, records[-1][5]["search_space"]["hp_policy"]))

    with open(chain["policy_file"]) as f:
        policy = json.load(f)
    assert policy["morvane_mode"] == "PBA" and policy["best_trial_num"] == best
    assert policy["operators"] == conf["search_space"]["operators"]
    assert policy["schedule_epoch"] == EPOCHS
    got = [(entry["end_epoch"] - entry["start_epoch"] + 1,
            [v for setting in entry["config"] for v in (setting["prob"], setting["magtitude"])])
           for entry in policy["schedule"]]
    assert got == segments
    # One vector per search epoch, the last segment's in the last epoch.
    assert len(chain["per_epoch"]) == EPOCHS
    assert chain["per_epoch"][-1] == segments[-1][1]
    # The display vector: one block of the repeated operators.
    assert len(chain["display"]) == len(segments[-1][1]) // chain["operators_repeat"]


def test_training_with_the_policy_file_follows_its_schedule(run):
    pba, conf, export, chain = run
    with open(chain["policy_file"]) as f:
        policy = json.load(f)
    epochs = list(pba.train_with_policy(conf["data_config"], policy, EPOCHS))
    assert [e[0] for e in epochs] == list(range(EPOCHS))
    assert [e[1] for e in epochs] == chain["per_epoch"]
    for _, _, loss, accuracy, val_acc in epochs:
        assert math.isfinite(loss) and 0 <= accuracy <= 1 and 0 <= val_acc <= 1
