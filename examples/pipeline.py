"""The example pipeline: the search's main road on the bundled data.

Each stage is a script of this folder, run in order in one process (so module
state such as the annotation id counter carries over, as in a real run).
Outputs go to examples/out/.
"""

import os
import runpy
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "out")

STAGES = [
    "search_space.py",
    "voc_to_coco.py",
    "classify_workspace.py",
    "detect_workspace.py",
    "coco_to_voc.py",
    "search_experiment.py",
    "policy_chain.py",
    "train_with_policy.py",
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for stage in STAGES:
        print("==== %s" % stage, flush=True)
        runpy.run_path(os.path.join(HERE, stage), init_globals={"OUT": OUT}, run_name="__stage__")
    return 0


if __name__ == "__main__":
    sys.exit(main())
