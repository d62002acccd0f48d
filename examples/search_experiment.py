"""A population-based search through the search experiment, on a local Ray Tune.

The bundled classification configuration (data/experiment/search_config.json,
over the lists of data/classify) is completed by config_guard;
RayMorvaneExperiment._search samples its lists into the workspace, prepares
the search space and the stop condition into a search spec and hands it to
the example's PBA algorithm (search_pba.py), which runs Ray Tune's
PopulationBasedTraining: 4 trials of 6 epochs, an exploit step every 2.
Meanwhile progress_relay, a process of its own, follows the first trial.

Afterwards: the trials with their rewards and policies, the exploit steps,
and the run's folder as the post-search tools read it. The run's description
goes to OUT/search_experiment/run.json for the next stages.
"""

import json
import os
import shutil
import sys

import numpy as np

os.environ.setdefault("RAY_AIR_NEW_OUTPUT", "0")  # Tune's plain progress output
# A paused trial's worker is ended on purpose at each exploit step; Ray would
# report each as an unhandled error. Trial failures still fail the run.
os.environ.setdefault("RAY_IGNORE_UNHANDLED_ERRORS", "1")
import ray  # noqa: E402

from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # the example modules beside this stage
import follow_progress as follow  # noqa: E402
import search_pba as pba  # noqa: E402

OUT = globals().get("OUT", os.path.join(HERE, "out"))
TRIALS = 4
INTERVAL = 2  # epochs between exploit steps


def policy_text(policy):
    return "[" + ", ".join("%.1f" % v for v in policy) + "]"


def main():
    workspace = os.path.join(OUT, "search_experiment")
    shutil.rmtree(workspace, ignore_errors=True)  # trials of an earlier run would be traced too
    conf = pba.example_conf(workspace)
    epochs = conf["task_config"]["classifier"]["epochs"]
    operators_repeat = conf["search_space"].get("operators_repeat", 1)  # before preparation

    cache = os.path.join(OUT, "relay_jobs")
    relay = follow.start_relay(cache, epochs)
    algo = pba.PBA(num_samples=TRIALS, perturbation_interval=INTERVAL,
                   callbacks=[follow.FirstTrialLink(follow.job_folder(cache), pba.trial_number)])
    np.random.seed(0)  # the initial policies come from NumPy's global generator
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False, configure_logging=False)
    try:
        export = RayMorvaneExperiment(conf, algo)._search()
    finally:
        ray.shutdown()
        status = follow.stop_relay(relay)
    print("relay: %s" % ("ended after epoch %d" % epochs if status == 0 else
                         "stopped (status %s)" % status))

    data_config = conf["data_config"]
    print("sampled lists: %s, %s; train_total_images: %s"
          % (os.path.relpath(data_config["train_ann_file"], OUT),
             os.path.relpath(data_config["val_ann_file"], OUT), data_config["train_total_images"]))
    print("operators: %s" % conf["search_space"]["operators"])
    print("trials (number: first policy -> last policy, val_acc per epoch):")
    for trial in sorted(algo.analysis.trials, key=pba.trial_number):
        lines = pba.result_lines(trial.local_path)
        print("  %d: %s -> %s, %s" % (
            pba.trial_number(trial), policy_text(lines[0]["config"]["search_space"]["hp_policy"]),
            policy_text(lines[-1]["config"]["search_space"]["hp_policy"]),
            " ".join("%.2f" % line["val_acc"] for line in lines)))
    work_home = export["work_home"]
    print("exploit steps (Ray's pbt_global.txt):")
    for target, clone, target_epoch, clone_epoch, old, new in pba.exploit_steps(work_home):
        print("  epoch %d: trial %s continues from trial %s (epoch %d), policy %s -> %s"
              % (target_epoch, pba.tag_number(target), pba.tag_number(clone),
                 clone_epoch, policy_text(old["search_space"]["hp_policy"]),
                 policy_text(new["search_space"]["hp_policy"])))
    print("laid out in %s:" % os.path.relpath(work_home, OUT))
    print("  trial folders: %s" % ", ".join(sorted(
        name.rsplit("_", 2)[0] + "_..." for name in os.listdir(work_home)
        if name.startswith(pba.TRIAL_PREFIX + "_"))))
    print("  exploit logs: %s" % ", ".join(pba.exploit_log_names(work_home).values()))

    with open(os.path.join(workspace, "run.json"), "w") as f:
        json.dump({"work_home": work_home, "schedule_epoch": epochs,
                   "operators_repeat": operators_repeat, "data_config": data_config}, f, indent=1)


main()
