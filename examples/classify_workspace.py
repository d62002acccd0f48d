"""Sample the bundled classification lists into a search workspace.

The data section names the user's lists (examples/data/classify, made by
make_classify_example.py); label_corpus_converter writes the sampled lists
OUT/classify_workspace/sample_train.txt and sample_val.txt and rewrites the
section in place, as the search experiment has it done before the trials
start. The per-class rule (sample_ratio 0) keeps 4 images of each class for
training; the validation list, already smaller than that, stays whole.
"""

import json
import os

import numpy as np

from tarquel.morvane.data.label_corpus import label_corpus_converter

HERE = os.path.dirname(os.path.abspath(__file__))
# Relative paths, as a user writes them; the converter makes the prefixes
# and the label list absolute.
DATA = os.path.relpath(os.path.join(HERE, "data", "classify"))
OUT = globals().get("OUT", os.path.join(HERE, "out"))  # the pipeline passes OUT

workspace = os.path.join(OUT, "classify_workspace")
os.makedirs(workspace, exist_ok=True)
data_config = {
    "train_ann_file": os.path.join(DATA, "train.txt"),
    "val_ann_file": os.path.join(DATA, "val.txt"),
    "train_img_prefix": DATA,
    "val_img_prefix": DATA,
    "label_list": os.path.join(DATA, "labels.txt"),
    "anno_type": "txt",
    "delimiter": " ",
    "classifier_type": "single_label",
    "sample": {"type": "stratify_sample", "sample_ratio": 0, "mode": "static",
               "sample_min_num": -1, "sample_max_num": float("inf"), "sample_nmu_each_class": 4},
}

np.random.seed(0)  # the draws follow NumPy's global state
label_corpus_converter(workspace=workspace, data_config=data_config)
for key in ("train_ann_file", "val_ann_file", "train_img_prefix", "label_list",
            "train_total_images", "delimiter"):
    print("  %s: %r" % (key, data_config[key]))
for key in ("train_ann_file", "val_ann_file"):
    with open(data_config[key]) as f:
        lines = f.read().splitlines()
    counts = {}
    for line in lines:
        label = line.split(" ", 1)[1]
        counts[label] = counts.get(label, 0) + 1
    print("  %s: %d lines, per class id %s" % (os.path.basename(data_config[key]), len(lines),
                                                json.dumps(counts, sort_keys=True)))
