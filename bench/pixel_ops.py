"""Benchmark: per-call time of the cutout and rotation operators.

Each operator is timed against calling the albumentations objects directly
with the same parameters and the same conversions (np.asarray, np.uint8,
Image.fromarray, convert), at 224 x 224 and 1024 x 1024. Both sides start
each batch from the same seed of the random module and their results are
checked identical. The two take turns over several rounds, so machine noise
hits both alike; the best round counts.

Run: .venv/bin/python bench/pixel_ops.py
"""

import random
import sys
import time

import cv2
import numpy as np
from albumentations.augmentations.transforms import CoarseDropout, Rotate
from PIL import Image

from tarquel.morvane.transform.ops import pixel_ops
from tarquel.morvane.transform.ops.aug_utils import int_parameter

SIZES = (224, 1024)
CALLS = {224: 100, 1024: 10}
ROUNDS = 25
LEVEL = 7
FILL = (100, 50, 25)


def library_cutout():
    aug = CoarseDropout(max_holes=2, min_holes=1, always_apply=True)

    def call(image, level, replace=(128, 128, 128)):
        aug.fill_value = replace[0]
        width, height = image.size
        size_h = int_parameter(level, max(int(height * 0.25), 16))
        size_w = int_parameter(level, max(int(width * 0.25), 16))
        if size_h <= 0 or size_w <= 0:
            return image
        pixels = np.asarray(image)
        aug.min_height = aug.max_height = size_h
        aug.min_width = aug.max_width = size_w
        holes = aug.get_params_dependent_on_targets({"image": pixels})["holes"]
        result = aug.apply(pixels, fill_value=replace[0], holes=holes)
        return Image.fromarray(np.uint8(result)).convert("RGB")
    return call


def library_rotate():
    aug = Rotate(limit=30, border_mode=cv2.BORDER_CONSTANT, always_apply=True)

    def call(image, level, replace=(128, 128, 128)):
        aug.value = replace
        pixels = np.asarray(image)
        degrees = int_parameter(level, 30)
        if random.random() > 0.5:
            degrees = -degrees
        result = aug.apply(pixels, angle=degrees)
        return Image.fromarray(np.uint8(result)).convert("RGB")
    return call


def batch(op, image, calls, seed):
    random.seed(seed)
    started = time.perf_counter()
    for _ in range(calls):
        last = op(image, LEVEL, FILL)
    return time.perf_counter() - started, last


def main():
    rows = []
    worst = 0.0
    for side in SIZES:
        rng = np.random.RandomState(side)
        image = Image.fromarray(rng.randint(0, 256, size=(side, side, 3)).astype(np.uint8))
        for name, ours, theirs in (("cutout", pixel_ops.cutout.operator, library_cutout()),
                                   ("rotate", pixel_ops.rotate.operator, library_rotate())):
            # Same seeds, same results, call by call.
            for seed in range(5):
                random.seed(seed)
                a = ours(image, LEVEL, FILL)
                random.seed(seed)
                b = theirs(image, LEVEL, FILL)
                if not np.array_equal(np.asarray(a), np.asarray(b)):
                    print("outputs differ: %s at %d" % (name, side))
                    return 1
            best_ours = best_theirs = None
            calls = CALLS[side]
            for round_ in range(ROUNDS):
                # Alternating who goes first, so neither always runs warm.
                if round_ % 2:
                    t_theirs, _ = batch(theirs, image, calls, round_)
                    t_ours, _ = batch(ours, image, calls, round_)
                else:
                    t_ours, _ = batch(ours, image, calls, round_)
                    t_theirs, _ = batch(theirs, image, calls, round_)
                best_ours = t_ours if best_ours is None else min(best_ours, t_ours)
                best_theirs = t_theirs if best_theirs is None else min(best_theirs, t_theirs)
            ratio = best_ours / best_theirs
            worst = max(worst, ratio)
            rows.append("%-6s %4d x %-4d  albumentations %9.1f us  pixel_ops %9.1f us  ratio %.3f"
                        % (name, side, side, 1e6 * best_theirs / calls, 1e6 * best_ours / calls,
                           ratio))
    for row in rows:
        print(row)
    print("per call, pixel_ops over albumentations called directly: worst ratio %.3f "
          "(target <= 1.05)" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
