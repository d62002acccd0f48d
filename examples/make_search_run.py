"""Write the small bundled search run into examples/data/search_run/.

It stands for what a population-based search leaves in its experiment
directory: 4 trials of 12 iterations with an exploit step after iterations
4 and 8, at which the two weakest trials continue from the two strongest with
a perturbed policy. Each trial directory "RayModel_<n>_..." holds the
result.json log (one JSON object per iteration); each trial that was ever
exploited has its exploit log "pbt_policy_%05d.txt": one six-field JSON list
per step of its lineage (target, clone source, both epochs, the policy
before, the policy after).

The output is committed; rerun to regenerate it identically:
    .venv/bin/python examples/make_search_run.py
"""

import json
import os
import random
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "data", "search_run")

TRIALS = 4
ITERATIONS = 12
STEPS = (4, 8)
# The prepared search space of search_config.json: two operators repeated twice.
OPERATORS = ["Rotate", "Cutout", "Rotate", "Cutout"]

rng = random.Random(0)


def config(policy):
    return {"task_config": {"task_type": "classifier"},
            "search_space": {"operators": OPERATORS, "hp_policy": policy}}


def perturb(policy):
    return [min(1.0, max(0.0, round(v + rng.choice((-0.2, -0.1, 0.1, 0.2)), 1))) for v in policy]


def main():
    policies = [[rng.randrange(11) / 10 for _ in range(2 * len(OPERATORS))] for _ in range(TRIALS)]
    reward = [0.1] * TRIALS
    lines = [[] for _ in range(TRIALS)]
    logs = [None] * TRIALS  # None: never exploited, so no exploit log

    for it in range(1, ITERATIONS + 1):
        for t in range(TRIALS):
            # Better policies (here: higher probabilities) learn faster.
            reward[t] = round(reward[t] + 0.02 + 0.04 * sum(policies[t][::2]) / len(OPERATORS)
                              + rng.uniform(-0.01, 0.01), 4)
            lines[t].append({"training_iteration": it, "val_acc": reward[t],
                             "time_this_iter_s": 1.5, "config": config(policies[t])})
        if it in STEPS:
            ranked = sorted(range(TRIALS), key=lambda t: reward[t])
            for weak, strong in zip(ranked[:2], reversed(ranked[-2:])):
                new = perturb(policies[strong])
                # The weak trial's history becomes the strong one's, plus this step.
                logs[weak] = list(logs[strong] or []) + [
                    [weak, strong, it, it, config(policies[strong]), config(new)]]
                reward[weak] = reward[strong]
                policies[weak] = new

    shutil.rmtree(TARGET, ignore_errors=True)
    os.makedirs(TARGET)
    for t in range(TRIALS):
        trial_dir = os.path.join(TARGET, "RayModel_%d_lr=0.05" % t)
        os.mkdir(trial_dir)
        with open(os.path.join(trial_dir, "result.json"), "w") as f:
            f.writelines(json.dumps(line) + "\n" for line in lines[t])
        if logs[t] is not None:
            with open(os.path.join(TARGET, "pbt_policy_%05d.txt" % t), "w") as f:
                f.writelines(json.dumps(record) + "\n" for record in logs[t])
    print("wrote %s: %d trials, exploit logs for %s"
          % (TARGET, TRIALS, [t for t in range(TRIALS) if logs[t] is not None]))


if __name__ == "__main__":
    main()
