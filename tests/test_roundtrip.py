"""VOC -> COCO -> VOC -> COCO through voc_to_json and json_to_voc: the boxes,
classes and image sizes come back as they were."""

import json
import os

import pytest
from PIL import Image

import tarquel.morvane.utils.json_to_voc as json_to_voc
import tarquel.morvane.utils.voc_to_json as voc_to_json

LABELS = ["background", "cat", "dog"]

# image base name, (width, height), objects as (name, xmin, ymin, xmax, ymax)
DATASET = [
    ("000005.jpg", (64, 48), [("cat", 10, 20, 40, 30), ("dog", 0, 0, 63, 47)]),
    ("000012.png", (100, 80), [("dog", 12.5, 7.25, 50.5, 79)]),
    ("000031.jpg", (32, 32), [("cat", 1, 2, 3, 4), ("cat", 5, 6, 7, 8), ("dog", 9, 9, 31, 31)]),
]


def voc_xml(file_name, size, objects):
    parts = ["<annotation><filename>%s</filename><size><width>%d</width><height>%d</height>"
             "<depth>3</depth></size>" % (file_name, size[0], size[1])]
    for name, *corners in objects:
        parts.append("<object><name>%s</name><difficult>0</difficult><bndbox>"
                     "<xmin>%s</xmin><ymin>%s</ymin><xmax>%s</xmax><ymax>%s</ymax>"
                     "</bndbox></object>" % (name, *corners))
    return "".join(parts) + "</annotation>"


def boxes(coco_path):
    """image base name -> (size, [(category_id, bbox), ...]) of a COCO file."""
    with open(coco_path) as f:
        data = json.load(f)
    names = {image["id"]: os.path.basename(image["file_name"]) for image in data["images"]}
    result = {os.path.basename(image["file_name"]): ((image["width"], image["height"]), [])
              for image in data["images"]}
    for a in data["annotations"]:
        result[names[a["image_id"]]][1].append((a["category_id"], a["bbox"]))
    return result


def test_voc_coco_voc_coco_keeps_the_boxes(tmp_path):
    voc = tmp_path / "voc"
    (voc / "images").mkdir(parents=True)
    (voc / "anno").mkdir()
    lines = []
    for file_name, size, objects in DATASET:
        Image.new("RGB", size, (128, 128, 128)).save(voc / "images" / file_name)
        stem = file_name.split(".")[0]
        (voc / "anno" / (stem + ".xml")).write_text(voc_xml(file_name, size, objects))
        lines.append("images/%s anno/%s.xml" % (file_name, stem))
    (voc / "list.txt").write_text("\n".join(lines))
    labels = tmp_path / "labels.txt"
    labels.write_text("\n".join(LABELS))

    first = tmp_path / "first.json"
    voc_to_json._convert_voc_to_json(input_path=str(voc / "list.txt"), label_txt=str(labels),
                                     json_path=str(first), image_prefix=str(voc))
    back = tmp_path / "back"
    json_to_voc._convert_json_to_voc(image_prefix=str(voc), json_path=str(first),
                                     output_anno_path=str(back / "anno"),
                                     output_anno_txt=str(back / "images.txt"))
    second = tmp_path / "second.json"
    voc_to_json._convert_voc_to_json(str(back / "images.txt"), str(labels), str(second))

    expected = {file_name: (size, [(LABELS.index(name), [float(x1), float(y1), float(x2 - x1),
                                                         float(y2 - y1)])
                                   for name, x1, y1, x2, y2 in objects])
                for file_name, size, objects in DATASET}
    assert boxes(first) == expected
    assert boxes(second) == expected
    assert len((back / "images.txt").read_text().split("\n")) == len(DATASET)
