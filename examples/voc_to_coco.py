"""Convert the bundled VOC dataset into one COCO-style annotation file.

Runs the conversion entry in this process (the annotation ids continue the
module's counter), then the same conversion through the `voc_to_json`
command in a process of its own. Writes OUT/voc_example_coco.json, which a
later stage reads back with the image prefix examples/data/voc.
"""

import json
import os
import subprocess
import sys

from tarquel.morvane.utils.voc_to_json import _convert_voc_to_json

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VOC = os.path.join("examples", "data", "voc")  # the image prefix, relative to the checkout
OUT = globals().get("OUT", os.path.join(HERE, "out"))  # the pipeline passes OUT

voc = os.path.join(ROOT, VOC)
coco_path = os.path.join(OUT, "voc_example_coco.json")
_convert_voc_to_json(input_path=os.path.join(voc, "images.txt"),
                     label_txt=os.path.join(voc, "labels.txt"),
                     json_path=coco_path, image_prefix=voc)
with open(coco_path) as f:
    doc = json.load(f)
print("%s: %d images, %d annotations, categories %s"
      % (os.path.relpath(coco_path), len(doc["images"]), len(doc["annotations"]),
         [c["name"] for c in doc["categories"]]))

# The command line does the same; a fresh process numbers annotations from 0.
cli_path = os.path.join(OUT, "voc_example_coco_cli.json")
env = dict(os.environ, PYTHONPATH=ROOT + os.pathsep + os.environ.get("PYTHONPATH", ""))
subprocess.run([sys.executable, "-m", "tarquel.morvane.utils._main",
                "--input_txt", os.path.join(VOC, "images.txt"),
                "--label_txt", os.path.join(VOC, "labels.txt"),
                "--json_name", cli_path, "--image_prefix", VOC], check=True, env=env, cwd=ROOT)
with open(cli_path) as f:
    cli = json.load(f)
same = cli["images"] == doc["images"] and cli["categories"] == doc["categories"] and [
    dict(a, id=None) for a in cli["annotations"]] == [dict(a, id=None) for a in doc["annotations"]]
print("voc_to_json command wrote %s: %s the in-process file apart from annotation ids"
      % (os.path.relpath(cli_path), "same as" if same else "DIFFERENT from"))
