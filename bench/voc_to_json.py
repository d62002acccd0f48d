"""Times the VOC-to-COCO conversion against the plain-Python way of it.

For N = 2,000 and 20,000 images (hard links to one small JPEG, one VOC file
of 7 objects each, an 81-entry label list) it runs, each in a fresh process
so that the annotation ids start at 0 in every run:
  - ours: tarquel.morvane.utils.voc_to_json._convert_voc_to_json;
  - reference: the same steps in plain Python (ElementTree, Pillow, json.dump);
  - floor: only the image-header reads and the XML parses, which any
    conversion that keeps Pillow and ElementTree must do.
Each is run five times, taking turns, and its best time counts. It checks
that ours and the reference write byte-identical files and prints the times
and the ratios; the last line holds the ratios at the largest N.

    .venv/bin/python bench/voc_to_json.py [N ...]
"""

import os
import subprocess
import sys
import tempfile
import textwrap

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPEATS = 5

CLASSES = ["background"] + ["class_%02d" % i for i in range(80)]

OURS = """
import time
import tarquel.morvane.utils.voc_to_json as v2j
start = time.perf_counter()
v2j._convert_voc_to_json(LIST, LABELS, OUT, PREFIX)
print(time.perf_counter() - start)
"""

REFERENCE = """
import json, os, time
import xml.etree.ElementTree as ET
from PIL import Image

anno_id = 0

def get_class_info(path):
    if not os.path.exists(path):
        return None
    labels = []
    with open(path) as f:
        for line in f:
            if ":" in line:
                labels.append(line.strip().split(":")[1])
            elif " " in line:
                labels.append(line.strip().split()[1])
            else:
                labels.append(line.strip())
    return labels

def parse_single_xml(path, label_dict):
    rows = []
    for obj in ET.parse(path).getroot():
        if obj.tag != "object":
            continue
        name = obj.find("name").text
        if name not in label_dict:
            continue
        index = label_dict.index(name)
        box = obj.find("bndbox")
        float(obj.find("difficult").text)
        rows.append([index, float(box.find("xmin").text), float(box.find("ymin").text),
                     float(box.find("xmax").text), float(box.find("ymax").text)])
    return rows

def image_id(base, count):
    try:
        return int(float(base.split(".")[0]))
    except Exception:
        return count

def parse_xml(input_txt, prefix, label_dict):
    global anno_id
    with open(input_txt) as f:
        lines = f.readlines()
    images, annotations, old_prefix, count = [], [], None, 0
    ids, bases, owners = {}, {}, {}
    for line in lines:
        image_path, anno_path = line.strip("\\n").split(" ")
        base = image_path.split("/")[-1]
        if not old_prefix:
            old_prefix = image_path.rsplit("/", 1)[0] if "/" in image_path else ""
        try:
            image = Image.open(os.path.join(prefix, image_path))
        except Exception:
            continue
        if image_path in ids:
            iid, new = ids[image_path], False
        else:
            iid, new = image_id(base, count), True
        count += 1
        width, height = image.size
        image.close()
        if new:
            if base in bases or iid in owners:
                raise ValueError("image identity")
            ids[image_path], bases[base], owners[iid] = iid, image_path, image_path
            images.append({"file_name": image_path, "id": iid, "width": width, "height": height})
        for row in parse_single_xml(os.path.join(prefix, anno_path), label_dict):
            x1, y1, x2, y2 = row[1:]
            annotations.append({"image_id": iid, "bbox": [x1, y1, x2 - x1, y2 - y1],
                                "category_id": int(float(row[0])), "id": anno_id, "area": 1.1,
                                "iscrowd": 0, "segmentation": None})
            anno_id += 1
    return images, annotations, count

start = time.perf_counter()
labels = get_class_info(LABELS)
images, annotations, count = parse_xml(LIST, PREFIX, labels)
categories = [{"id": i, "name": n} for i, n in enumerate(labels) if i]
doc = {"info": "info", "licenses": "ulmenor", "image_nums": count, "images": images,
       "annotations": annotations, "categories": categories}
os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w") as f:
    json.dump(doc, f)
print(time.perf_counter() - start)
"""

FLOOR = """
import os, time
import xml.etree.ElementTree as ET
from PIL import Image
with open(LIST) as f:
    pairs = [line.rstrip("\\n").split(" ") for line in f]
start = time.perf_counter()
for image_path, anno_path in pairs:
    image = Image.open(os.path.join(PREFIX, image_path))
    image.size
    image.close()
    ET.parse(os.path.join(PREFIX, anno_path)).getroot()
print(time.perf_counter() - start)
"""


def voc_xml(i):
    objects = []
    for k in range(7):
        x, y = (i * 7 + k * 13) % 400, (i * 3 + k * 29) % 300
        objects.append(
            "  <object>\n    <name>%s</name>\n    <pose>Unspecified</pose>\n"
            "    <truncated>0</truncated>\n    <difficult>%d</difficult>\n    <bndbox>\n"
            "      <xmin>%d</xmin>\n      <ymin>%d.5</ymin>\n      <xmax>%d</xmax>\n"
            "      <ymax>%d</ymax>\n    </bndbox>\n  </object>\n"
            % (CLASSES[1 + (i + k) % 80], k % 2, x, y, x + 17 + k, y + 23 + i % 50))
    return ("<annotation>\n  <folder>VOC</folder>\n  <filename>%d.jpg</filename>\n"
            "  <size>\n    <width>640</width>\n    <height>480</height>\n"
            "    <depth>3</depth>\n  </size>\n  <segmented>0</segmented>\n%s</annotation>\n"
            % (i, "".join(objects)))


def make_dataset(root, n):
    os.makedirs(os.path.join(root, "JPEGImages"))
    os.makedirs(os.path.join(root, "Annotations"))
    source = os.path.join(root, "source.jpg")
    Image.new("RGB", (64, 48), (90, 140, 200)).save(source, quality=80)
    lines = []
    for i in range(n):
        os.link(source, os.path.join(root, "JPEGImages", "%06d.jpg" % i))
        with open(os.path.join(root, "Annotations", "%06d.xml" % i), "w") as f:
            f.write(voc_xml(i))
        lines.append("JPEGImages/%06d.jpg Annotations/%06d.xml\n" % (i, i))
    with open(os.path.join(root, "images.txt"), "w") as f:
        f.writelines(lines)
    with open(os.path.join(root, "labels.txt"), "w") as f:
        f.writelines(c + "\n" for c in CLASSES)


def run(program, root, out):
    setup = "LIST, LABELS, OUT, PREFIX = %r, %r, %r, %r\n" % (
        os.path.join(root, "images.txt"), os.path.join(root, "labels.txt"), out, root)
    env = dict(os.environ)
    env["PYTHONPATH"] = ROOT + os.pathsep + env.get("PYTHONPATH", "")
    result = subprocess.run([sys.executable, "-c", setup + textwrap.dedent(program)],
                            env=env, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(result.stderr)
    return float(result.stdout.split()[-1])


def best_times(programs, root):
    """The best of REPEATS runs of each (program, output) pair, the programs
    taking turns so that a slow spell of the machine hits all of them."""
    times = [[] for _ in programs]
    for _ in range(REPEATS):
        for i, (program, out) in enumerate(programs):
            times[i].append(run(program, root, out))
    return [min(t) for t in times]


def main(sizes):
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            root = os.path.join(tmp, "voc%d" % n)
            make_dataset(root, n)
            ours_out = os.path.join(root, "out", "ours.json")
            ref_out = os.path.join(root, "out", "reference.json")
            run(FLOOR, root, ours_out)  # warm the page cache
            floor, ours, reference = best_times(
                [(FLOOR, ours_out), (OURS, ours_out), (REFERENCE, ref_out)], root)
            with open(ours_out, "rb") as a, open(ref_out, "rb") as b:
                if a.read() != b.read():
                    sys.exit("N=%d: the two files differ" % n)
            results.append((n, ours, reference, floor))
            print("N=%6d  ours %.3f s  reference %.3f s  floor %.3f s  "
                  "reference/ours %.2fx  ours/floor %.2fx  (identical output)"
                  % (n, ours, reference, floor, reference / ours, ours / floor), flush=True)
    if len(results) > 1:
        (n0, t0, _, _), (n1, t1, _, _) = results[0], results[-1]
        print("growth: %dx the images took %.1fx the time" % (n1 // n0, t1 / t0))
    n, ours, reference, floor = results[-1]
    print("N=%d: %.2fx faster than the plain-Python reference, %.2fx the floor"
          % (n, reference / ours, ours / floor))


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [2000, 20000])
