"""Sample the bundled detection dataset into search workspaces, both ways.

VOC route: the image-annotation list of examples/data/voc (made by
make_voc_example.py). COCO route: the COCO-style file that the stage
voc_to_coco.py wrote, OUT/voc_example_coco.json, turned into VOC files in the
workspace first. box_corpus_converter writes sample_train.txt, sample_val.txt
and the two COCO-style files under coco/, and points the data section at
them. Both routes use a relative image prefix, as a user writes it.
"""

import json
import os

import numpy as np

from tarquel.morvane.data.box_corpus import box_corpus_converter

HERE = os.path.dirname(os.path.abspath(__file__))
VOC = os.path.relpath(os.path.join(HERE, "data", "voc"))
OUT = globals().get("OUT", os.path.join(HERE, "out"))  # the pipeline passes OUT

SAMPLE = {"type": "random_sample", "sample_ratio": 0.5, "mode": "static",
          "sample_min_num": 1, "sample_max_num": float("inf")}


def run(route, train_ann_file, val_ann_file, **extra):
    workspace = os.path.join(OUT, "detect_workspace_" + route)
    os.makedirs(workspace, exist_ok=True)
    data_config = dict(train_ann_file=train_ann_file, val_ann_file=val_ann_file,
                       train_img_prefix=VOC, val_img_prefix=VOC,
                       label_list=os.path.join(VOC, "labels.txt"), anno_type=route,
                       sample=dict(SAMPLE), **extra)
    print("-- %s route, workspace %s" % (route, os.path.relpath(workspace)))
    box_corpus_converter(workspace=workspace, data_config=data_config)
    for key in ("train_ann_file", "val_ann_file"):
        with open(data_config[key]) as f:
            doc = json.load(f)
        print("  %s: %s, images %s, annotation ids %s"
              % (key, os.path.relpath(data_config[key]),
                 [image["file_name"] for image in doc["images"]],
                 [a["id"] for a in doc["annotations"]]))
    print("  train_total_images: %d, train_img_prefix: %s"
          % (data_config["train_total_images"], data_config["train_img_prefix"]))


np.random.seed(1)  # the draws follow NumPy's global state
images_txt = os.path.join(VOC, "images.txt")
run("voc", images_txt, images_txt, delimiter=" ")
coco = os.path.join(OUT, "voc_example_coco.json")
run("coco", coco, coco)
