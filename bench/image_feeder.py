"""Benchmark: the classification reader against plain torchvision-style code.

1. Items per second through get_loaders over 2,000 generated JPEGs, in crop
   mode and in policy mode, with 0 and 4 workers, against a plain
   ImageFolder-style dataset (a list of (path, label), Pillow's loader and the
   same transforms) in a DataLoader with the same options. Both sides run
   from the same seeds and their batches are checked to be identical.
2. Parsing an image-label list of 1,000,000 lines (PicReader's list reading)
   against the plain-Python loop that does the same.

The runs take turns (in alternating order), and the best of REPEAT rounds
counts, so machine noise hits both sides alike.

Run: .venv/bin/python bench/image_feeder.py
"""

import contextlib
import io
import os
import random
import re
import sys
import tempfile
import time

import numpy as np
import torch
from PIL import Image
from torchvision import transforms as T

import tarquel.morvane.readers.image_feeder as feeder
from tarquel.morvane.transform.morvane_transform import MorvaneTransform

IMAGES = 2000
CLASSES = 10
SIZE = (160, 120)
INPUT_SIZE, SCALE_SIZE = 96, 112
BATCH = 32
LINES = 1000000
REPEAT = 5
STATS = {"mean": [0.485, 0.456, 0.406], "std": [0.229, 0.224, 0.225]}
POLICY = {"morvane_mode": "PBA", "operators": ["Rotate", "Cutout"], "schedule_epoch": 1,
          "schedule": [{"start_epoch": 0, "end_epoch": 0,
                        "config": [{"name": "Rotate", "prob": 0.5, "magtitude": 0.6},
                                   {"name": "Cutout", "prob": 0.5, "magtitude": 0.4}]}]}


def write_images(root):
    rng = np.random.RandomState(0)
    ys, xs = np.mgrid[0:SIZE[1], 0:SIZE[0]]
    lines = []
    for i in range(IMAGES):
        base = (xs * (1 + i % 5) + ys * (1 + i % 7)) % 256
        pixels = np.stack([base, (base + 85) % 256, (255 - base)], axis=2)
        pixels = np.clip(pixels + rng.randint(-20, 21, pixels.shape), 0, 255).astype(np.uint8)
        name = "c%d/%04d.jpg" % (i % CLASSES, i)
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        Image.fromarray(pixels).save(os.path.join(root, name), quality=90)
        lines.append("%s %d" % (name, i % CLASSES))
    path = os.path.join(root, "train.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


# ---- the plain way -------------------------------------------------------------------

class ListFolder(torch.utils.data.Dataset):
    """ImageFolder-style: (path, label) samples, Pillow's RGB loader, a transform."""

    def __init__(self, root, list_file, transform):
        with open(list_file) as f:
            rows = [line.split(" ") for line in f.read().splitlines()]
        self.samples = [(os.path.join(root, p), int(c)) for p, c in rows]
        self.transform = transform

    def __getitem__(self, index):
        path, target = self.samples[index]
        with open(path, "rb") as f:
            image = Image.open(f).convert("RGB")
        return self.transform(image), target

    def __len__(self):
        return len(self.samples)


class PlainPolicy:
    """The policy-mode transform written directly with torchvision."""

    def __init__(self):
        self.policy = MorvaneTransform.create(POLICY, stage="search", train_epochs=1)
        self.pre = T.Compose([T.Resize(SCALE_SIZE), T.RandomResizedCrop(INPUT_SIZE),
                              T.RandomHorizontalFlip()])
        self.post = T.Compose([T.ToTensor(), T.Normalize(**STATS)])

    def __call__(self, image):
        image = self.policy.apply(self.pre(image))
        return self.post(image.astype(np.uint8))


def plain_loader(root, list_file, mode, workers):
    if mode == "crop":
        transform = T.Compose([T.Resize(SCALE_SIZE), T.CenterCrop(INPUT_SIZE), T.ToTensor(),
                               T.Normalize(**STATS)])
    else:
        transform = PlainPolicy()
    return torch.utils.data.DataLoader(ListFolder(root, list_file, transform), batch_size=BATCH,
                                       shuffle=False, num_workers=workers, pin_memory=True)


def our_loader(root, list_file, mode, workers):
    with contextlib.redirect_stdout(io.StringIO()):
        train, _ = feeder.get_loaders(INPUT_SIZE, SCALE_SIZE, workers=workers,
                                      train_batch_size=BATCH, train_data_root=root,
                                      val_data_root=root, train_list=list_file,
                                      val_list=list_file, train_shuffle=False,
                                      transform_mode="morvane" if mode == "policy" else "crop",
                                      policy=POLICY, hp_policy_epochs=1,
                                      conf={"train_type": "single_label"})
    return train


def run(loader):
    random.seed(1)
    np.random.seed(1)
    torch.manual_seed(1)
    started = time.perf_counter()
    batches = [(x, y) for x, y in loader]
    return time.perf_counter() - started, batches


def same(a, b):
    return len(a) == len(b) and all(torch.equal(x1, x2) and torch.equal(y1, y2)
                                    for (x1, y1), (x2, y2) in zip(a, b))


# ---- list parsing --------------------------------------------------------------------

class Record(object):
    def __init__(self, row):
        self._data = row


def plain_parse(list_file, delimiter=" ", multi=False):
    pic_list = []
    with open(list_file) as f:
        lines = f.read().splitlines()
    print("PicReader:: found {} picture in `{}'".format(len(lines), list_file))
    for line in lines:
        fields = re.split(delimiter, line)
        assert len(fields) == 2, "length of record is not 2!"
        path = fields[0]
        if os.path.splitext(path)[1] == "":
            path = path + ".jpg"
        label = fields[1] if multi else fields[1].split(",")[0]
        pic_list.append(Record([path, label]))
    return pic_list


def our_parse(list_file):
    return feeder.PicReader(None, list_file, conf={}).pic_list


def timed_quietly(fn, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        started = time.perf_counter()
        result = fn(*args)
        return time.perf_counter() - started, result


def main():
    import tarquel.morvane.transform.ops.pixel_ops  # noqa: F401  (loaded before workers fork)
    with tempfile.TemporaryDirectory() as root:
        list_file = write_images(root)
        for mode in ("crop", "policy"):
            for workers in (0, 4):
                best = {"plain": None, "ours": None}
                sides = [("plain", plain_loader), ("ours", our_loader)]
                for round_number in range(REPEAT):
                    for side, make in sides[::1 if round_number % 2 else -1]:
                        elapsed, batches = run(make(root, list_file, mode, workers))
                        if best[side] is None or elapsed < best[side][0]:
                            best[side] = (elapsed, batches)
                if not same(best["plain"][1], best["ours"][1]):
                    print("outputs differ: %s mode, %d workers" % (mode, workers))
                    return 1
                plain_rate = IMAGES / best["plain"][0]
                our_rate = IMAGES / best["ours"][0]
                print("%-6s mode, %d workers: plain %7.1f items/s, image_feeder %7.1f items/s, "
                      "ratio %.3f (target >= 0.95)" % (mode, workers, plain_rate, our_rate,
                                                       our_rate / plain_rate))

        big = os.path.join(root, "big.txt")
        with open(big, "w") as f:
            for i in range(LINES):
                f.write("class_%d/img_%07d%s %d\n" % (i % 100, i, ".jpg" if i % 3 else "",
                                                      i % 100))
        t_plain = t_ours = None
        for _ in range(REPEAT):
            elapsed, plain_records = timed_quietly(plain_parse, big)
            t_plain = elapsed if t_plain is None else min(t_plain, elapsed)
            plain_records = [r._data for r in plain_records]
            elapsed, our_records = timed_quietly(our_parse, big)
            t_ours = elapsed if t_ours is None else min(t_ours, elapsed)
            our_records = [r._data for r in our_records]
            if plain_records != our_records:
                print("parsed records differ")
                return 1
            del plain_records, our_records
    print("list of %d lines: plain Python %.3f s, image_feeder %.3f s, ratio %.2f (target >= 3)"
          % (LINES, t_plain, t_ours, t_plain / t_ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
