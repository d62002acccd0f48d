"""Benchmark: _convert_json_to_voc against the plain-Python conversion
(json.load, dict documents, xmltodict.unparse) and against the floor, which
only loads the JSON and writes as many files of the same sizes.

    .venv/bin/python bench/json_to_voc.py [N ...]     (default: 2000 20000)

Each image has 7 annotations; the image files are hard links to one file.
All files the two conversions write are compared byte for byte.
"""

import contextlib
import io
import json
import os
import random
import shutil
import sys
import tempfile
import time

import xmltodict

import tarquel.morvane.utils.json_to_voc as j2v

ANNOTATIONS_PER_IMAGE = 7
REPEATS = 3


def make_input(root, n):
    rng = random.Random(n)
    prefix = os.path.join(root, "images")
    os.makedirs(prefix)
    original = os.path.join(root, "original.jpg")
    with open(original, "wb") as f:
        f.write(b"\xff\xd8" + bytes(1000))
    categories = [{"id": c, "name": name} for c, name in
                  enumerate(["person", "car", "dog & cat", "bicycle", "traffic light"], 1)]
    images, annotations = [], []
    for i in range(1, n + 1):
        file_name = "%06d.jpg" % i
        os.link(original, os.path.join(prefix, file_name))
        width, height = rng.choice([(640, 480), (500, 375), (1024, 768)])
        images.append({"id": i, "file_name": file_name, "width": width, "height": height})
        for _ in range(ANNOTATIONS_PER_IMAGE):
            x, y = rng.uniform(-20, width), rng.uniform(-20, height)
            bbox = [round(x, 2), round(y, 2), round(rng.uniform(1, 300), 2), round(rng.uniform(1, 300), 2)]
            if rng.random() < 0.3:
                bbox = [int(v) for v in bbox]
            annotations.append({"image_id": i, "category_id": rng.randrange(1, 6), "bbox": bbox})
    json_path = os.path.join(root, "coco.json")
    with open(json_path, "w") as f:
        json.dump({"info": "info", "images": images, "annotations": annotations,
                   "categories": categories}, f)
    return prefix, json_path


# --- the plain-Python way of the same job

def base_dict(filename, width, height, depth=3):
    return {"annotation": {
        "filename": filename, "folder": "VOCCOCO", "segmented": "0", "owner": {"name": "unknown"},
        "source": {"database": "The COCO 2017 database", "annotation": "COCO 2017", "image": "unknown"},
        "size": {"width": width, "height": height, "depth": depth}, "object": []}}


def base_object(size_info, name, bbox):
    x, y, w, h = bbox
    right, bottom = x + w, y + h
    width, height = size_info["width"], size_info["height"]
    xmin = 0 if 0 > x else x
    ymin = 0 if 0 > y else y
    xmax = width - 1 if width - 1 < right else right
    ymax = height - 1 if height - 1 < bottom else bottom
    return {"name": name, "pose": "Unspecified", "truncated": "0", "difficult": "0",
            "bndbox": {"xmin": xmin, "ymin": ymin, "xmax": xmax, "ymax": ymax}}


def reference(image_prefix, json_path, output_anno_path, output_anno_txt):
    with open(json_path) as f:
        data = json.load(f)
    os.makedirs(output_anno_path, exist_ok=True)
    categories = {}
    for c in data["categories"]:
        categories[c["id"]] = c["name"]
    documents = {}
    for image in data["images"]:
        documents[image["id"]] = base_dict(image["file_name"], image["width"], image["height"], 3)
    for a in data["annotations"]:
        document = documents[a["image_id"]]
        entry = base_object(document["annotation"]["size"], categories[a["category_id"]], a["bbox"])
        document["annotation"]["object"].append(entry)
    lines = []
    for image_id, document in documents.items():
        if not document["annotation"]["object"]:
            continue
        anno_path = os.path.join(output_anno_path, str(image_id).zfill(12) + ".xml")
        image_path = os.path.join(image_prefix, document["annotation"]["filename"])
        assert os.path.isfile(image_path), "image path {}is not exist".format(image_path)
        lines.append(image_path + " " + anno_path)
        with open(anno_path, "w") as f:
            xmltodict.unparse(document, f, full_document=False, pretty=True)
    print("Write image sets")
    with open(output_anno_txt, "w") as f:
        f.write("\n".join(lines))
    print("OK")


def floor(json_path, output_anno_path, texts):
    """Load the JSON, then write one file per text."""
    with open(json_path) as f:
        json.load(f)
    os.makedirs(output_anno_path, exist_ok=True)
    for name, text in texts:
        with open(os.path.join(output_anno_path, name), "w") as f:
            f.write(text)


def best_time(run, out):
    times = []
    for _ in range(REPEATS):
        shutil.rmtree(out, ignore_errors=True)
        with contextlib.redirect_stdout(io.StringIO()):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
    return min(times)


def read_tree(directory):
    return {name: open(os.path.join(directory, name), "rb").read() for name in os.listdir(directory)}


def bench(n):
    with tempfile.TemporaryDirectory() as root:
        prefix, json_path = make_input(root, n)
        ours, ref, low = (os.path.join(root, d) for d in ("ours", "ref", "floor"))
        t_ours = best_time(lambda: j2v._convert_json_to_voc(
            prefix, json_path, os.path.join(ours, "anno"), os.path.join(ours, "images.txt")), ours)
        t_ref = best_time(lambda: reference(
            prefix, json_path, os.path.join(ref, "anno"), os.path.join(ref, "images.txt")), ref)

        ours_files = read_tree(os.path.join(ours, "anno"))
        if ours_files != read_tree(os.path.join(ref, "anno")) or len(ours_files) != n:
            sys.exit("N=%d: the written annotation files differ" % n)
        ours_list = open(os.path.join(ours, "images.txt")).read()
        ref_list = open(os.path.join(ref, "images.txt")).read()
        if ours_list.replace(ours, ref) != ref_list:
            sys.exit("N=%d: the image-annotation lists differ" % n)

        texts = [(name, "x" * len(data.decode("utf-8"))) for name, data in ours_files.items()]
        t_floor = best_time(lambda: floor(json_path, os.path.join(low, "anno"), texts), low)
    print("N=%6d  ours %.3fs  reference %.3fs  floor %.3fs  reference/ours %.1fx  ours/floor %.2fx"
          % (n, t_ours, t_ref, t_floor, t_ref / t_ours, t_ours / t_floor), flush=True)
    return t_ours, t_ref, t_floor


def main(argv):
    sizes = [int(a) for a in argv] or [2000, 20000]
    results = [bench(n) for n in sizes]
    first, last = results[0], results[-1]
    scale = sizes[-1] / sizes[0]
    print("at N=%d: %.1fx faster than the plain-Python conversion, %.2fx the floor; time per "
          "image grows %.2fx from N=%d (the floor's %.2fx)"
          % (sizes[-1], last[1] / last[0], last[0] / last[2], last[0] / first[0] / scale,
             sizes[0], last[2] / first[2] / scale))


if __name__ == "__main__":
    main(sys.argv[1:])
