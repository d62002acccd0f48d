"""The post-search chain on the search that search_experiment.py ran.

On the run's folder (trial folders "RayModel_<n>_..." and exploit logs
"pbt_policy_%05d.txt"): trace_trial_sched follows each exploited trial's
reward back through its exploit steps, get_best_policy picks the best trial,
pba_convert_user_policy turns its exploit log into a user-policy document,
trial_result(...).dump_best_policy writes the policy file
OUT/morvane_config.json, parse_user_policy_schedule expands the schedule to
one policy per epoch and calculate_show_scheduler averages it into the
display vector. The steps themselves are search_pba.post_search.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # the example modules beside this stage
OUT = globals().get("OUT") or os.path.join(HERE, "out")


import search_pba as pba  # noqa: E402
with open(os.path.join(OUT, "search_experiment", "run.json")) as f:
    run = json.load(f)
schedule_epoch = run["schedule_epoch"]
chain = pba.post_search(run["work_home"], schedule_epoch, OUT, run["operators_repeat"])

for number, trace in sorted(chain["traces"].items()):
    print("trial %d traced through its exploit steps: val_acc %s"
          % (number, " ".join("%.2f" % v for v in trace["val_acc"])))
print("best trial: %d (highest traced val_acc %.2f), exploit log %s"
      % (chain["best_trial"], chain["traces"][chain["best_trial"]]["val_acc"].max(),
         os.path.relpath(chain["res_txt"], OUT)))
print("its schedule: %s" % "; ".join(
    "%d epochs of %s" % (n, [round(v, 1) for v in vector]) for n, vector in chain["segments"]))
print("policy file %s:\n%s" % (os.path.relpath(chain["policy_file"], HERE), chain["document"]))
per_epoch = chain["per_epoch"]
print("per-epoch policies over %d epochs:" % schedule_epoch)
start = 0
for epoch in range(1, len(per_epoch) + 1):
    if epoch == len(per_epoch) or per_epoch[epoch] is not per_epoch[start]:
        print("  epochs %d-%d: %s" % (start, epoch - 1, per_epoch[start]))
        start = epoch
print("display vector (one operator block, probability then magnitude per operator): %s"
      % [float(v) for v in chain["display"]])
