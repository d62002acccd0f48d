"""Writes the bundled small VOC dataset into examples/data/voc/.

A few small real JPEG images (drawn with Pillow: coloured boxes on a plain
ground), one VOC annotation file per image with those boxes as objects, the
label list "labels.txt" (entry 0 the background slot) and the
image-annotation list "images.txt", whose paths are relative to the prefix
examples/data/voc. The output is the same on every run; the generated files
are committed, so the pipeline does not need to run this.
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
VOC = os.path.join(HERE, "data", "voc")

LABELS = ["background", "person", "car", "dog"]
COLOURS = {"person": (220, 60, 60), "car": (60, 60, 220), "dog": (60, 180, 60)}

# image number, size, objects (label, xmin, ymin, xmax, ymax, difficult)
IMAGES = [
    (1, (96, 64), [("person", 8, 6, 30, 58, 0), ("car", 40, 30, 90, 60, 0)]),
    (2, (80, 80), [("dog", 10, 40, 50, 75, 0)]),
    (3, (64, 48), [("car", 2, 4, 40, 30, 1), ("car", 30, 20, 62, 46, 0), ("person", 44, 2, 60, 40, 0)]),
    (4, (72, 56), []),
]


def voc_xml(name, size, objects):
    lines = ["<annotation>", "  <folder>voc</folder>", "  <filename>%s</filename>" % name,
             "  <size>", "    <width>%d</width>" % size[0], "    <height>%d</height>" % size[1],
             "    <depth>3</depth>", "  </size>", "  <segmented>0</segmented>"]
    for label, x1, y1, x2, y2, difficult in objects:
        lines += ["  <object>", "    <name>%s</name>" % label, "    <pose>Unspecified</pose>",
                  "    <truncated>0</truncated>", "    <difficult>%d</difficult>" % difficult,
                  "    <bndbox>", "      <xmin>%d</xmin>" % x1, "      <ymin>%d</ymin>" % y1,
                  "      <xmax>%d</xmax>" % x2, "      <ymax>%d</ymax>" % y2, "    </bndbox>",
                  "  </object>"]
    lines.append("</annotation>")
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(os.path.join(VOC, "JPEGImages"), exist_ok=True)
    os.makedirs(os.path.join(VOC, "Annotations"), exist_ok=True)
    entries = []
    for number, size, objects in IMAGES:
        name = "%06d.jpg" % number
        image = Image.new("RGB", size, (235, 230, 215))
        draw = ImageDraw.Draw(image)
        for label, x1, y1, x2, y2, _ in objects:
            draw.rectangle([x1, y1, x2, y2], fill=COLOURS[label])
        image.save(os.path.join(VOC, "JPEGImages", name), quality=85)
        with open(os.path.join(VOC, "Annotations", "%06d.xml" % number), "w") as f:
            f.write(voc_xml(name, size, objects))
        entries.append("JPEGImages/%s Annotations/%06d.xml\n" % (name, number))
    with open(os.path.join(VOC, "images.txt"), "w") as f:
        f.writelines(entries)
    with open(os.path.join(VOC, "labels.txt"), "w") as f:
        f.writelines(label + "\n" for label in LABELS)
    print("wrote %d images, their VOC files, labels.txt and images.txt under %s"
          % (len(IMAGES), os.path.relpath(VOC)))


if __name__ == "__main__":
    main()
