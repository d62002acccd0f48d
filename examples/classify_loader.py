"""Data loaders over the sampled classification lists, in policy mode.

Reads the lists that classify_workspace.py sampled into
OUT/classify_workspace (images under examples/data/classify) and the policy
file that policy_chain.py wrote (OUT/morvane_config.json). get_loaders builds
the validation loader (centre crop) and the training loader, whose
PbaAugment hands every training image to the policy transform of the current
epoch. One training epoch is iterated with 2 worker processes after the
trainer's set_epoch, then the validation set.
"""

import json
import os

import torch

# Loaded here once, so the forked workers find the operators in place.
import tarquel.morvane.transform.ops.pixel_ops  # noqa: F401
from tarquel.morvane.readers.image_feeder import get_loaders

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = globals().get("OUT", os.path.join(HERE, "out"))  # the pipeline passes OUT
IMAGES = os.path.join(HERE, "data", "classify")
WORKSPACE = os.path.join(OUT, "classify_workspace")
TRAIN_EPOCHS = 24
EPOCH = 3

with open(os.path.join(OUT, "morvane_config.json")) as f:
    policy = json.load(f)

torch.manual_seed(0)
train, val = get_loaders(32, 40, workers=2, train_batch_size=4, val_batch_size=5,
                         train_data_root=IMAGES, val_data_root=IMAGES,
                         train_list=os.path.join(WORKSPACE, "sample_train.txt"),
                         val_list=os.path.join(WORKSPACE, "sample_val.txt"),
                         transform_mode="morvane", policy=policy,
                         hp_policy_epochs=TRAIN_EPOCHS,
                         conf={"train_type": "single_label", "class_num": 3})

train.dataset.set_epoch(EPOCH)
policy_transform = train.dataset.transform.morvane_transform
print("set_epoch(%d): policy %s over %s" % (EPOCH, policy_transform.current_policy(),
                                            policy_transform.operators))
for i, (images, labels) in enumerate(train):
    print("train batch %d: images %s %s, labels %s"
          % (i, tuple(images.shape), str(images.dtype).replace("torch.", ""), labels.tolist()))
for i, (images, labels) in enumerate(val):
    print("val batch %d: images %s, labels %s" % (i, tuple(images.shape), labels.tolist()))
