"""Prepare the search space of the bundled example configuration."""

import json
import os

import numpy as np

from tarquel.morvane.utils.policy_tools import automl_proto_analyze

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, "data", "search_config.json")) as f:
    conf = json.load(f)

np.random.seed(0)  # the initial policy is drawn from NumPy's global generator
section = automl_proto_analyze(conf["search_space"], conf["task_config"]["run_mode"])
print("operators:", section["operators"])
print("hp_policy:", [float(v) for v in section["hp_policy"]])
print("hp_policy_index:", section["hp_policy_index"])
for entry in section["operator_space"]:
    print("entry %-7s prob %s  magtitude %s" % (entry["name"], entry["prob"]["value"],
                                                entry["magtitude"]["value"]))
