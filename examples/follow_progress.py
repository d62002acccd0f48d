"""progress_relay beside the running search: the relay's process and its job folder.

The relay follows "<cache_path>/pellam-job-<task_id>-0/<model_name>/Trainable*",
the layout of the job launcher it was made for. The example's search writes
its trials under the workspace as "RayModel_<n>_..." instead, so
``FirstTrialLink``, a Ray Tune callback, links the first trial's folder into
the job folder as "Trainable_0" when the trial starts; ``start_relay`` runs
the relay, a process of its own started through the package's launcher,
printing to this process's standard output while the search runs.

Imported by search_experiment.py (by path); not a stage of its own.
"""

import json
import os
import shutil
import subprocess
import sys

from ray.tune import Callback

TASK_ID = 7
MODEL_NAME = "efficientnet-b1"


def job_folder(cache, task_id=TASK_ID, model_name=MODEL_NAME):
    return os.path.join(cache, "pellam-job-%d-0" % task_id, model_name)


class FirstTrialLink(Callback):
    """Links trial 0's folder into the relay's job folder when it starts."""

    def __init__(self, folder, trial_number):
        self.folder = folder
        self.trial_number = trial_number  # trial -> its number

    def on_trial_start(self, iteration, trials, trial, **info):
        link = os.path.join(self.folder, "Trainable_0")
        if self.trial_number(trial) == 0 and not os.path.lexists(link):
            os.symlink(trial.local_path, link)


def start_relay(cache, epochs, sleep_time=0.5):
    """Starts the relay for the job of TASK_ID under `cache` (made anew)."""
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(job_folder(cache))
    settings = os.path.join(cache, "relay_settings.json")
    with open(settings, "w") as f:
        # the launcher's settings: where the jobs live, the model folder, the
        # last epoch, and a short poll interval for the example
        json.dump({"cache_path": cache, "model_name": MODEL_NAME, "epochs": epochs,
                   "sleep_time": sleep_time}, f)
    sys.stdout.flush()
    return subprocess.Popen(
        [sys.executable, "-c", "import sys; from tarquel.morvane.utils._main import "
         "progress_relay; sys.exit(progress_relay())", "--task_id", str(TASK_ID), "-ec", settings])


def stop_relay(relay, timeout=30):
    """Waits for the relay to report the last epoch; returns its exit status,
    or None when it had to be stopped (its trial never reached that epoch)."""
    try:
        return relay.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        relay.kill()
        relay.wait()
        return None
