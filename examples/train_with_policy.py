"""Training with the found policy: the policy file in policy mode.

get_loaders reads the lists that the search sampled into its workspace and
the policy file that policy_chain.py wrote (OUT/morvane_config.json); its
training loader hands every image to the policy transform, which applies the
policy of the epoch that the trainer sets, the found schedule stretched to
the training's epochs. A new small CNN trains for those epochs; each epoch
prints its policy, loss and accuracy, and the validation accuracy.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # the example modules beside this stage
OUT = globals().get("OUT") or os.path.join(HERE, "out")
TRAIN_EPOCHS = 8


import search_pba as pba  # noqa: E402
with open(os.path.join(OUT, "search_experiment", "run.json")) as f:
    run = json.load(f)
with open(os.path.join(OUT, "morvane_config.json")) as f:
    policy = json.load(f)
print("policy of trial %d, %d search epochs stretched to %d"
      % (policy["best_trial_num"], policy["schedule_epoch"], TRAIN_EPOCHS))
for epoch, vector, loss, accuracy, val_acc in pba.train_with_policy(run["data_config"], policy,
                                                                    TRAIN_EPOCHS):
    print("epoch %d: policy %s, loss %.4f, accuracy %.2f, val_acc %.2f"
          % (epoch, [round(v, 1) for v in vector], loss, accuracy, val_acc))
