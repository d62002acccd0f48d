"""Convert the COCO-style file made from the bundled VOC example back into VOC
annotation files and an image-annotation list, and read those again with
voc_to_json to show that the boxes come back."""

import json
import os

from tarquel.morvane.utils.json_to_voc import _convert_json_to_voc
from tarquel.morvane.utils.voc_to_json import _convert_voc_to_json

HERE = os.path.dirname(os.path.abspath(__file__))
VOC = os.path.join(HERE, "data", "voc")
OUT = globals().get("OUT", os.path.join(HERE, "out"))  # set by pipeline.py

coco_path = os.path.join(OUT, "voc_example_coco.json")
roundtrip = os.path.join(OUT, "voc_roundtrip")
anno_dir = os.path.join(roundtrip, "anno")
list_path = os.path.join(roundtrip, "images.txt")
again_path = os.path.join(roundtrip, "voc_roundtrip_coco.json")

# The list names the image paths joined to the prefix, so the second reading
# needs no prefix of its own.
_convert_json_to_voc(image_prefix=VOC, json_path=coco_path, output_anno_path=anno_dir,
                     output_anno_txt=list_path)
with open(list_path) as f:
    lines = f.read().split("\n") if os.path.getsize(list_path) else []
print("%d VOC annotation files in %s" % (len(os.listdir(anno_dir)), anno_dir))
for line in lines[:3]:
    print("  " + line)

_convert_voc_to_json(input_path=list_path, label_txt=os.path.join(VOC, "labels.txt"),
                     json_path=again_path)


def boxes(path):
    """image base name -> [(category_id, bbox), ...]"""
    with open(path) as f:
        data = json.load(f)
    names = {image["id"]: os.path.basename(image["file_name"]) for image in data["images"]}
    result = {}
    for a in data["annotations"]:
        result.setdefault(names[a["image_id"]], []).append((a["category_id"], a["bbox"]))
    return result


before, after = boxes(coco_path), boxes(again_path)
same = sum(1 for name in after if after[name] == before.get(name))
print("read again by voc_to_json: %d images, %d boxes; %d of %d images with the same boxes"
      % (len(after), sum(len(v) for v in after.values()), same, len(before)))
for name in sorted(set(before) | set(after)):
    if before.get(name) != after.get(name):
        # a box beyond the image edge is clamped to width - 1 / height - 1
        print("  %s: %s -> %s" % (name, before.get(name), after.get(name)))
