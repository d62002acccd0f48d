"""Small real classification data for the image_feeder tests: images written
with Pillow or OpenCV, image-label lists and class map files."""

import os

import numpy as np
from PIL import Image

MODULE = "tarquel.morvane.readers.image_feeder"
STATS = {"mean": [0.485, 0.456, 0.406], "std": [0.229, 0.224, 0.225]}


def write_image(path, size=(12, 10), seed=0, fmt=None):
    """A noisy RGB image (so crops and flips show), `size` = (width, height)."""
    os.makedirs(os.path.dirname(str(path)) or ".", exist_ok=True)
    pixels = np.random.RandomState(seed).randint(0, 256, (size[1], size[0], 3), dtype=np.uint8)
    Image.fromarray(pixels).save(str(path), format=fmt)
    return str(path)


def write_text(path, text):
    with open(str(path), "w") as f:
        f.write(text)
    return str(path)


class Dataset:
    """A folder of images under `root` and lists of them."""

    def __init__(self, root):
        self.root = root

    def images(self, names, size=(12, 10)):
        for i, name in enumerate(names):
            write_image(self.root / name, size=size, seed=i)
        return names

    def list_file(self, lines, name="list.txt"):
        return write_text(self.root / name, "".join(line + "\n" for line in lines))

    def labelled(self, count=6, classes=3, size=(12, 10), name="list.txt", prefix="img"):
        """`count` images "<prefix>/<i>.jpg" labelled i % classes, and their list."""
        names = self.images(["%s/%d.jpg" % (prefix, i) for i in range(count)], size=size)
        return self.list_file(["%s %d" % (n, i % classes) for i, n in enumerate(names)], name)


def pba_document(vectors, operators=("Rotate", "Cutout"), schedule_epoch=None):
    """A parsed PBA user-policy document with one schedule entry per vector,
    each one epoch long."""
    schedule = []
    for epoch, vector in enumerate(vectors):
        schedule.append({"start_epoch": epoch, "end_epoch": epoch,
                         "config": [{"name": name, "prob": vector[2 * i],
                                     "magtitude": vector[2 * i + 1]}
                                    for i, name in enumerate(operators)]})
    return {"morvane_mode": "PBA", "schedule": schedule, "operators": list(operators),
            "schedule_epoch": len(vectors) if schedule_epoch is None else schedule_epoch,
            "best_trial_num": 0, "task_type": "classifier"}


class RecordingPolicy:
    """Stands in for MorvaneTransform in the tests: records what it is given
    and returns the pixels as floats."""

    created = []

    def __init__(self, policy, stage, train_epochs):
        self.policy, self.stage, self.train_epochs = policy, stage, train_epochs
        self.calls = []

    @classmethod
    def create(cls, policy, stage=None, train_epochs=None):
        made = cls(policy, stage, train_epochs)
        cls.created.append(made)
        return made

    def apply(self, image):
        self.calls.append(("apply", image))
        return np.asarray(image).astype(np.float64)

    def set_epoch(self, epoch):
        self.calls.append(("set_epoch", epoch))
        return "dropped"

    def reset_policy(self, new_hparams):
        self.calls.append(("reset_policy", new_hparams))
        return "dropped"
