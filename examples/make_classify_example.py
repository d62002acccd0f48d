"""Writes the bundled small classification dataset into examples/data/classify/.

Three classes of tiny real JPEG images drawn with Pillow (a circle, a square
or a triangle on a plain ground, placed and coloured a little differently in
each image), the image-label lists "train.txt" (8 images per class) and
"val.txt" (3 per class) with paths relative to the image prefix
examples/data/classify and integer class ids as labels, and "labels.txt",
the class names in id order. The output is the same on every run; the
generated files are committed, so the pipeline does not need to run this.
"""

import os
import random

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data", "classify")

CLASSES = ["circle", "square", "triangle"]
TRAIN_PER_CLASS = 8
VAL_PER_CLASS = 3
SIZE = 32


def draw(shape, rng):
    ground = tuple(rng.randint(200, 245) for _ in range(3))
    colour = tuple(rng.randint(20, 150) for _ in range(3))
    image = Image.new("RGB", (SIZE, SIZE), ground)
    d = ImageDraw.Draw(image)
    half = rng.randint(7, 11)
    cx, cy = rng.randint(half + 2, SIZE - half - 3), rng.randint(half + 2, SIZE - half - 3)
    box = [cx - half, cy - half, cx + half, cy + half]
    if shape == "circle":
        d.ellipse(box, fill=colour)
    elif shape == "square":
        d.rectangle(box, fill=colour)
    else:
        d.polygon([(cx, cy - half), (cx - half, cy + half), (cx + half, cy + half)], fill=colour)
    return image


def main():
    rng = random.Random(10)
    os.makedirs(os.path.join(DATA, "images"), exist_ok=True)
    lists = {"train.txt": [], "val.txt": []}
    for class_id, shape in enumerate(CLASSES):
        for n in range(TRAIN_PER_CLASS + VAL_PER_CLASS):
            name = "images/%s_%02d.jpg" % (shape, n)
            draw(shape, rng).save(os.path.join(DATA, name), quality=90)
            target = "train.txt" if n < TRAIN_PER_CLASS else "val.txt"
            lists[target].append("%s %d\n" % (name, class_id))
    for list_name, lines in lists.items():
        with open(os.path.join(DATA, list_name), "w") as f:
            f.writelines(lines)
    with open(os.path.join(DATA, "labels.txt"), "w") as f:
        f.writelines(name + "\n" for name in CLASSES)
    print("wrote %d images, train.txt (%d lines), val.txt (%d lines) and labels.txt under %s"
          % (len(CLASSES) * (TRAIN_PER_CLASS + VAL_PER_CLASS), len(lists["train.txt"]),
             len(lists["val.txt"]), os.path.relpath(DATA)))


if __name__ == "__main__":
    main()
