"""Follow a running trial with the progress_relay command.

A small writer process plays the first trial of search job 7: it makes the
trial directory under the output folder and appends an iteration to its
result.json every few tenths of a second, one of them in two writes (the
relay waits for the line's end). The relay, a process of its own started
through the package's launcher, prints one progress line per new iteration
and ends once it has reported the last epoch.

Run directly with "--trial <directory>", this file is the writer.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = globals().get("OUT") or os.path.join(HERE, "out")
EPOCHS = 5


def write_trial(trial_dir):
    """Appends EPOCHS result lines to trial_dir/result.json, as a trial does."""
    time.sleep(0.5)  # the search starts its trial a little after the relay
    os.makedirs(trial_dir)
    with open(os.path.join(trial_dir, "result.json"), "a") as log:
        for iteration in range(1, EPOCHS + 1):
            started = time.time()
            time.sleep(0.3)  # "training"
            line = json.dumps({"training_iteration": iteration, "val_acc": 0.5 + iteration / 20,
                               "time_this_iter_s": round(time.time() - started, 3),
                               "config": {"search_space": {"hp_policy": [0.1, 0.4, 0.2, 0.7]}}})
            if iteration == 3:  # half a line first: the relay waits for the rest
                log.write(line[:25])
                log.flush()
                time.sleep(0.4)
                line = line[25:]
            log.write(line + "\n")
            log.flush()


def run():
    cache = os.path.join(OUT, "relay_jobs")
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache)
    settings = os.path.join(cache, "relay_settings.json")
    with open(settings, "w") as f:
        # the launcher's settings: where the jobs live, the model folder, the
        # last epoch, and a short poll interval for the example
        json.dump({"cache_path": cache, "model_name": "efficientnet-b1", "epochs": EPOCHS,
                   "sleep_time": 0.2}, f)
    trial_dir = os.path.join(cache, "pellam-job-7-0", "efficientnet-b1", "Trainable_0_lr=0.1")

    writer = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--trial", trial_dir])
    relay = subprocess.Popen(
        [sys.executable, "-c", "import sys; from tarquel.morvane.utils._main import "
         "progress_relay; sys.exit(progress_relay())", "--task_id", "7", "-ec", settings],
        stdout=subprocess.PIPE, text=True)
    try:
        out, _ = relay.communicate(timeout=60)
        writer.wait(timeout=60)
    finally:
        for process in (relay, writer):
            if process.poll() is None:
                process.kill()
                process.wait()
    print(out, end="")
    if relay.returncode != 0 or writer.returncode != 0:
        raise SystemExit("relay ended with %s, writer with %s" % (relay.returncode,
                                                                 writer.returncode))
    print("relay ended after epoch %d of %d" % (EPOCHS, EPOCHS))


if __name__ == "__main__" and sys.argv[1:2] == ["--trial"]:
    write_trial(sys.argv[2])
else:
    run()
