"""Benchmark: reward traces and best-trial choice over a generated search.

A search directory of 64 trials x 200 iterations with 5 exploit steps per
lineage is written to a temporary directory; trace_trial_sched followed by
get_best_policy is timed against a plain-Python version of the same steps
(glob, json, re, os and pandas, as the module uses them), both on identical
copies, and the traces and choices are checked to be identical. Then the
iterations are doubled to show the growth.

Run: .venv/bin/python bench/policy_chain.py
"""

import collections
import glob
import json
import os
import random
import re
import shutil
import sys
import tempfile
import time

import pandas as pd

import tarquel.morvane.utils.policy_tools as pt

TRIALS = 64
ITERATIONS = 200
STEPS = 5
VALUES = 32  # 16 operators: probability and magnitude each
REPEAT = 3   # timings: the best of three runs


def policy_of(trial, window):
    rng = random.Random(trial * 1000 + window)
    return [rng.randrange(11) / 10 for _ in range(VALUES)]


def write_search(root, iterations):
    steps = [iterations * (k + 1) // (STEPS + 1) for k in range(STEPS)]
    operators = ["Op%d" % i for i in range(VALUES // 2)]
    for trial in range(TRIALS):
        trial_dir = os.path.join(root, "RayModel_%d_lr=0.01,seed=%d" % (trial, trial))
        os.mkdir(trial_dir)
        with open(os.path.join(trial_dir, "result.json"), "w") as f:
            for it in range(1, iterations + 1):
                window = sum(it > s for s in steps)
                f.write(json.dumps({
                    "training_iteration": it, "val_acc": round(0.3 + 0.6 * it / iterations
                                                               - 0.001 * (trial % 7), 6),
                    "time_this_iter_s": 1.25, "done": False, "trial_id": "t%05d" % trial,
                    "config": {"task_config": {"task_type": "classifier"},
                               "search_space": {"operators": operators,
                                                "hp_policy": policy_of(trial, window)}}}) + "\n")
        rng = random.Random(trial)
        with open(os.path.join(root, "pbt_policy_%05d.txt" % trial), "w") as f:
            for k, step in enumerate(steps):
                clone = rng.randrange(TRIALS)
                config = {"task_config": {"task_type": "classifier"},
                          "search_space": {"operators": operators}}
                old = dict(config, search_space=dict(config["search_space"],
                                                     hp_policy=policy_of(clone, k)))
                new = dict(config, search_space=dict(config["search_space"],
                                                     hp_policy=policy_of(trial, k + 1)))
                f.write(json.dumps([trial, clone, step, step, old, new]) + "\n")


def reference(work_home, cls_prefix="RayModel", reward_attr="val_acc", schedule_epoch=50):
    """The same two steps in plain Python."""
    tables = {}
    for path in glob.glob(os.path.join(work_home, "{}_*/result.json".format(cls_prefix))):
        table = collections.defaultdict(list)
        with open(path) as f:
            for line in f.readlines():
                doc = json.loads(line)
                table[doc["training_iteration"]].append(
                    (doc["config"]["search_space"]["hp_policy"], doc[reward_attr]))
        tables[int(re.findall(r"\d+", os.path.relpath(path, work_home))[0])] = table
    highest = {}
    for number in tables:
        log = os.path.join(work_home, "pbt_policy_%05d.txt" % number)
        if not os.path.isfile(log):
            continue
        _, records = pt.parse_log(log, schedule_epoch)
        if not records:
            continue
        iterations, rewards = [], []
        first = 1
        segments = [(int(r.clone_trial_name), r.old_config["search_space"]["hp_policy"],
                     int(r.clone_trial_epochs), False) for r in records]
        segments.append((int(records[-1].target_trial_name),
                         records[-1].new_config["search_space"]["hp_policy"], schedule_epoch, True))
        for source, policy, last, final in segments:
            if first <= last:
                table = tables[source]
                top = highest.setdefault(source, max(table))
                for it in range(first, last + 1):
                    if it > top:
                        break
                    matched = False
                    for entry_policy, reward in table.get(it, ()):
                        if entry_policy == policy:
                            matched = True
                            iterations.append(it)
                            rewards.append(reward)
                    if not matched:
                        if final:
                            break
                        assert False, "trial_res_trace wrong"
            first = last + 1
        pd.DataFrame({"training_iteration": iterations, reward_attr: rewards}).to_csv(
            os.path.join(work_home, "pbt_{}_result_trace.csv".format(number)),
            index=False, header=True)

    best, best_log, best_number = 0, None, 0
    for path in glob.glob(os.path.join(work_home, "pbt_*_result_trace.csv")):
        frame = pd.read_csv(path)
        number = int(re.findall(r"\d+", os.path.relpath(path, work_home))[0])
        log = os.path.join(work_home, "pbt_policy_%05d.txt" % number)
        if not os.path.isfile(log):
            continue
        m = frame[reward_attr].max()
        if best <= m:
            best, best_log, best_number = m, log, number
    assert best_log, "no policy txt:{}".format(best_log)
    return best_log, best_number


def ours(work_home, schedule_epoch):
    pt.trace_trial_sched(work_home, schedule_epoch=schedule_epoch)
    return pt.get_best_policy(work_home)


def timed(fn, work_home, schedule_epoch):
    best_time = None
    for _ in range(REPEAT):
        started = time.perf_counter()
        result = fn(work_home, schedule_epoch=schedule_epoch)
        elapsed = time.perf_counter() - started
        best_time = elapsed if best_time is None else min(best_time, elapsed)
    return best_time, result


def traces(work_home):
    out = {}
    for path in glob.glob(os.path.join(work_home, "pbt_*_result_trace.csv")):
        with open(path, "rb") as f:
            out[os.path.basename(path)] = f.read()
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        ours_dir, ref_dir, double_dir = (os.path.join(tmp, n) for n in ("ours", "ref", "double"))
        for d in (ours_dir, double_dir):
            os.mkdir(d)
        write_search(ours_dir, ITERATIONS)
        shutil.copytree(ours_dir, ref_dir)
        write_search(double_dir, 2 * ITERATIONS)

        t_ref, ref_result = timed(reference, ref_dir, ITERATIONS)
        t_ours, our_result = timed(ours, ours_dir, ITERATIONS)
        our_result = (os.path.relpath(our_result[0], ours_dir), our_result[1])
        ref_result = (os.path.relpath(ref_result[0], ref_dir), ref_result[1])
        if our_result != ref_result or traces(ours_dir) != traces(ref_dir):
            print("outputs differ: %r vs %r" % (our_result, ref_result))
            return 1
        t_double, _ = timed(ours, double_dir, 2 * ITERATIONS)

    print("search: %d trials x %d iterations, %d exploit steps each; best %s"
          % (TRIALS, ITERATIONS, STEPS, our_result[0]))
    print("growth: %d iterations %.3f s, %d iterations %.3f s, time ratio %.2f (linear: <= 2.0)"
          % (ITERATIONS, t_ours, 2 * ITERATIONS, t_double, t_double / t_ours))
    print("plain Python %.3f s, policy_tools %.3f s, ratio %.2f (target >= 1.0)"
          % (t_ref, t_ours, t_ref / t_ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
