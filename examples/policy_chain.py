"""The post-search chain on the bundled search run (examples/data/search_run).

Traces every trial's reward through its exploit steps, picks the best trial,
builds its user-policy document, writes it to the policy file and expands it
into one policy per training epoch. Works on a copy in the output folder, so
the bundled data stays as committed.
"""

import glob
import json
import os
import shutil

import pandas as pd

from tarquel.morvane.utils.policy_tools import (get_best_policy, parse_user_policy,
                                                pba_convert_user_policy, trace_trial_sched,
                                                trial_result)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = globals().get("OUT") or os.path.join(HERE, "out")
SCHEDULE_EPOCH = 12   # the iterations the search ran
TRAIN_EPOCHS = 24     # the final training runs twice as long

work_home = os.path.join(OUT, "search_run")
shutil.rmtree(work_home, ignore_errors=True)
shutil.copytree(os.path.join(HERE, "data", "search_run"), work_home)

trace_trial_sched(work_home, schedule_epoch=SCHEDULE_EPOCH)
for path in sorted(glob.glob(os.path.join(work_home, "pbt_*_result_trace.csv"))):
    trace = pd.read_csv(path)
    print("%s: %d rows, best val_acc %.4f at iteration %d"
          % (os.path.basename(path), len(trace), trace["val_acc"].max(),
             trace.loc[trace["val_acc"].idxmax(), "training_iteration"]))

res_txt, best_trial = get_best_policy(work_home)
print("best trial: %d, exploit log %s" % (best_trial, os.path.relpath(res_txt, OUT)))

document = pba_convert_user_policy(best_trial, res_txt, SCHEDULE_EPOCH)
print("user-policy document:\n" + document)

trial_result(document).dump_best_policy(OUT)
policy_file = os.path.join(OUT, "morvane_config.json")
print("policy file: %s (%d bytes)" % (os.path.relpath(policy_file, HERE),
                                      os.path.getsize(policy_file)))

with open(policy_file) as f:
    parsed = parse_user_policy(json.load(f), train_epochs=TRAIN_EPOCHS)
epochs = parsed["hp_policy"]
print("per-epoch policies: %d for %d training epochs" % (len(epochs), TRAIN_EPOCHS))
start = 0
for epoch in range(1, len(epochs) + 1):
    if epoch == len(epochs) or epochs[epoch] is not epochs[start]:
        print("  epochs %2d-%2d: %s" % (start, epoch - 1, epochs[start]))
        start = epoch
