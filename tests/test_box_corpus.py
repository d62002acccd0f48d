"""box_corpus: the detection converter end to end on small VOC and COCO
datasets in tmp_path through the real annotation conversions, and what is
written and changed when each error strikes."""

import json
import os
import pathlib

import numpy as np
import pytest

import tarquel.morvane.data.box_corpus as bc
import tarquel.morvane.data.sample as sample
import tarquel.morvane.utils.voc_to_json as v2j
from voc_data import write_image, write_text, write_voc

TRAIN_JOB = "/ssd1/tmp/quillonix/pellam-job-%s-0/train_data/"
EVAL_JOB = "/ssd1/tmp/quillonix/pellam-job-%s-0/eval_data/"
LABELS = ("background", "cat", "dog")
# image number -> objects; image 3 has none
OBJECTS = {1: [("cat", (1, 2, 10, 12))], 2: [("dog", (3, 3, 20, 20)), ("cat", (0, 0, 5, 5))],
           3: [], 4: [("dog", (2, 2, 8, 8))]}


@pytest.fixture
def data(tmp_path):
    """A dataset under tmp_path/data: images img/<n>.jpg, VOC files
    Annotations/<n>.xml, labels.txt, VOC lists and COCO-style files."""
    root = tmp_path / "data"
    for n, objects in OBJECTS.items():
        write_image(str(root / "img" / ("%d.jpg" % n)))
        write_voc(str(root / "Annotations" / ("%d.xml" % n)), objects)
    write_text(root / "labels.txt", "".join(l + "\n" for l in LABELS))
    write_text(root / "train.txt", "".join(
        "%simg/%d.jpg %sAnnotations/%d.xml\n" % (TRAIN_JOB % "ab", n, TRAIN_JOB % "x-y", n)
        for n in (1, 2, 3)))
    write_text(root / "val.txt", "%simg/4.jpg Annotations/4.xml\n%simg/1.jpg Annotations/1.xml\n"
               % (EVAL_JOB % "q", TRAIN_JOB % "q"))
    categories = [{"id": 1, "name": "cat"}, {"id": 2, "name": "dog"}]
    for name, numbers in (("train.json", (1, 2, 3)), ("val.json", (4,))):
        images = [{"id": n, "file_name": "img/%d.jpg" % n, "width": 32, "height": 24} for n in numbers]
        annotations = [{"image_id": n, "category_id": 1 + LABELS[1:].index(label),
                        "bbox": [b[0], b[1], b[2] - b[0], b[3] - b[1]]}
                       for n in numbers for label, b in OBJECTS[n]]
        write_text(root / name, json.dumps({"images": images, "annotations": annotations,
                                            "categories": categories}))
    (tmp_path / "ws").mkdir()
    return root


def section(root, anno_type, prefix=None, sample=None, **extra):
    prefix = str(root) if prefix is None else prefix
    ext = "txt" if anno_type == "voc" else "json"
    config = {"train_ann_file": os.path.join(prefix, "train." + ext),
              "val_ann_file": os.path.join(prefix, "val." + ext),
              "label_list": os.path.join(prefix, "labels.txt"), "anno_type": anno_type,
              "sample": sample, "train_img_prefix": prefix, "val_img_prefix": prefix}
    if anno_type == "voc":
        config["delimiter"] = " "
    config.update(extra)
    return config


def files(workspace):
    found = []
    for base, _, names in os.walk(str(workspace)):
        found += [os.path.relpath(os.path.join(base, n), str(workspace)) for n in names]
    return sorted(found)


def coco(path):
    with open(path) as f:
        doc = json.load(f)
    return [i["file_name"] for i in doc["images"]], [a["id"] for a in doc["annotations"]]


def test_voc_route_unsampled(data, tmp_path, capsys):
    workspace = str(tmp_path / "ws")
    config = section(data, "voc")
    before = dict(config)
    first_id = v2j.anno_id
    assert bc.box_corpus_converter(workspace=workspace, data_config=config) is config
    assert (tmp_path / "ws" / "sample_train.txt").read_bytes() == (
        b"img/1.jpg Annotations/1.xml\nimg/2.jpg Annotations/2.xml\nimg/3.jpg Annotations/3.xml\n")
    # the training pattern is not removed from the validation list
    assert (tmp_path / "ws" / "sample_val.txt").read_text() == (
        "img/4.jpg Annotations/4.xml\n%simg/1.jpg Annotations/1.xml\n" % (TRAIN_JOB % "q"))
    assert capsys.readouterr().out == "train_total_images:3\n"
    train_json = os.path.join(workspace, "coco/instance_coco_sample_train.json")
    val_json = os.path.join(workspace, "coco/instance_coco_sample_val.json")
    assert config == dict(before, train_total_images=3, train_ann_file=train_json,
                          val_ann_file=val_json)
    assert coco(train_json) == (["img/1.jpg", "img/2.jpg", "img/3.jpg"], list(range(first_id, first_id + 3)))
    assert coco(val_json) == (["img/4.jpg"], [first_id + 3])  # ids go on; the job path does not open
    # a second run in the process numbers on from the first
    bc.box_corpus_converter(workspace, dict(before))
    assert coco(train_json)[1] == list(range(first_id + 4, first_id + 7))


@pytest.mark.parametrize("relative, form", [(True, str), (False, str), (True, pathlib.Path)],
                         ids=["relative-paths", "absolute-paths", "relative-path-objects"])
def test_coco_route(data, tmp_path, monkeypatch, capsys, relative, form):
    monkeypatch.chdir(tmp_path)
    workspace = form("ws" if relative else str(tmp_path / "ws"))
    config = section(data, "coco", prefix=form("data") if relative else None)
    before = dict(config)
    bc.box_corpus_converter(workspace, config)
    assert capsys.readouterr().out == "Write image sets\nOK\ntrain_total_images:2\nWrite image sets\nOK\n"
    assert files(tmp_path / "ws") == [
        "coco/instance_coco_sample_train.json", "coco/instance_coco_sample_val.json",
        "convert_voc_anno_train/anno/000000000001.xml", "convert_voc_anno_train/anno/000000000002.xml",
        "convert_voc_anno_train/images.txt", "convert_voc_anno_val/anno/000000000004.xml",
        "convert_voc_anno_val/images.txt", "sample_train.txt", "sample_val.txt"]
    # image 3 has no annotations: no VOC file, no list line
    images = [str(data / "img" / ("%d.jpg" % n)) for n in (1, 2)]
    annos = [str(tmp_path / ("ws/convert_voc_anno_train/anno/00000000000%d.xml" % n)) for n in (1, 2)]
    assert (tmp_path / "ws/sample_train.txt").read_text() == "".join(
        "%s %s\n" % pair for pair in zip(images, annos))
    names, ids = coco(os.path.join(workspace, "coco/instance_coco_sample_train.json"))
    assert names == images and len(ids) == 3
    assert coco(os.path.join(workspace, "coco/instance_coco_sample_val.json"))[0] == [
        str(data / "img/4.jpg")]
    assert config == dict(
        before, train_total_images=2,
        train_ann_file=os.path.join(workspace, "coco/instance_coco_sample_train.json"),
        val_ann_file=os.path.join(workspace, "coco/instance_coco_sample_val.json"),
        label_list=str(data / "labels.txt"), train_img_prefix=str(data), val_img_prefix=str(data))
    assert "delimiter" not in config


def test_random_draws_are_those_of_random_sample(tmp_path):
    root = tmp_path / "d"
    lines = []
    for n in range(30):
        write_image(str(root / ("%d.jpg" % n)))
        write_voc(str(root / ("%d.xml" % n)), [("cat", (1, 1, 5, 5))])
        lines.append("%d.jpg,%d.xml\n" % (n, n))
    write_text(root / "list.txt", "".join(lines))
    write_text(root / "labels.txt", "background\ncat\n")
    policy = {"type": "random_sample", "sample_ratio": 0.3, "sample_min_num": 2,
              "sample_max_num": 8, "mode": "static"}
    config = {"train_ann_file": str(root / "list.txt"), "val_ann_file": str(root / "list.txt"),
              "label_list": str(root / "labels.txt"), "anno_type": "voc", "delimiter": ",",
              "sample": policy, "train_img_prefix": str(root), "val_img_prefix": str(root)}
    np.random.seed(9)
    bc.box_corpus_converter(str(tmp_path), config)
    np.random.seed(9)
    for name in ("sample_train.txt", "sample_val.txt"):
        frame = sample._parse_csv(str(root / "list.txt"), ",", ["jpg", "xml"])
        draw = sample.random_sample(frame, sample_ratio=0.3, sample_min_num=2, sample_max_num=8)
        assert (tmp_path / name).read_text() == "".join("%s %s\n" % tuple(r) for r in draw.values.tolist())
    assert config["train_total_images"] == 8


def drop(*keys):
    return lambda root, config: [config.pop(k) for k in keys]


def put(key, value):
    return lambda root, config: config.__setitem__(key, value)


def policy(type, **values):
    return put("sample", dict({"type": type, "sample_ratio": 1, "sample_min_num": 1,
                               "sample_max_num": 10}, **values))


def space_in_path(root, config):
    os.rename(str(root / "img/2.jpg"), str(root / "img/2 b.jpg"))
    write_text(root / "train.txt", "img/1.jpg Annotations/1.xml\nimg/2 b.jpg Annotations/2.xml\n")
    config["delimiter"] = ".xml"  # the image path may hold a space


def missing_image(root, config):
    os.remove(str(root / "img/2.jpg"))


TRAIN_LIST = ["sample_train.txt"]
TRAIN_SET = ["coco/instance_coco_sample_train.json", "sample_train.txt"]
COCO_TRAIN = ["convert_voc_anno_train/anno/000000000001.xml",
              "convert_voc_anno_train/anno/000000000002.xml", "convert_voc_anno_train/images.txt"]

# route, change, error and its args (None: not checked), workspace files,
# whether train_total_images is stored
FAILURES = {
    "first-missing-key": ("voc", drop("label_list", "sample"), KeyError, ("label_list",), [], False),
    "anno-type-txt": ("txt", None, NotImplementedError, (), [], False),
    "voc-without-delimiter": ("voc", drop("delimiter"), KeyError, ("delimiter",), [], False),
    "voc-stratified": ("voc", policy("stratify_sample"), NotImplementedError, (), [], False),
    "coco-stratified": ("coco", policy("stratify_sample"), NotImplementedError, (), COCO_TRAIN, False),
    "unknown-sample-type": ("voc", policy("every_other"), NotImplementedError, (), [], False),
    "policy-without-type": ("voc", put("sample", {"sample_ratio": 1}), KeyError, ("type",), [], False),
    "first-missing-value-key": ("voc", put("sample", {"type": "random_sample", "sample_ratio": 1}),
                                KeyError, ("sample_max_num",), [], False),
    "voc-without-train-prefix": ("voc", drop("train_img_prefix"), KeyError, ("train_img_prefix",),
                                 TRAIN_LIST, True),
    "coco-without-train-prefix": ("coco", drop("train_img_prefix"), KeyError, ("train_img_prefix",),
                                  [], False),
    "voc-without-val-prefix": ("voc", drop("val_img_prefix"), KeyError, ("val_img_prefix",),
                               TRAIN_SET + ["sample_val.txt"], True),
    # the conversion's own error, whichever kind it is
    "no-label-list-file": ("voc", put("label_list", "missing.txt"), Exception, None, TRAIN_LIST, True),
    "space-in-a-path": ("voc", space_in_path, ValueError, None, TRAIN_LIST, True),
    "coco-image-missing": ("coco", missing_image, AssertionError, None,
                           ["convert_voc_anno_train/anno/000000000001.xml"], False),
}


@pytest.mark.parametrize("route, change, error, args, written, counted", FAILURES.values(), ids=FAILURES.keys())
def test_failures(data, tmp_path, capsys, route, change, error, args, written, counted):
    config = section(data, route)
    if change is not None:
        change(data, config)
    before = dict(config)
    with pytest.raises(error) as e:
        bc.box_corpus_converter(str(tmp_path / "ws"), config)
    if args is not None:
        assert e.value.args == args
    assert files(tmp_path / "ws") == written
    assert config == (dict(before, train_total_images=config["train_total_images"]) if counted else before)
    assert ("train_total_images:" in capsys.readouterr().out) == counted


# the characters at which str.splitlines ends a line, where a parsed cell can hold them
LINE_BREAKS = ["\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]


# (under "coco" the conversion to VOC files refuses the control characters itself)
CELL_BREAKS = [("voc", c) for c in LINE_BREAKS] + [("coco", c) for c in LINE_BREAKS if c >= "\x85"]


@pytest.mark.parametrize("route, brk", CELL_BREAKS, ids=["%s-%r" % case for case in CELL_BREAKS])
def test_a_line_break_in_a_cell_is_refused_before_the_list_is_written(data, tmp_path, route, brk):
    # The workspace list would carry it inside a cell: read back with
    # splitlines, one line would give two records.
    config = section(data, route)
    if route == "voc":
        write_text(data / "train.txt", "img/1.jpg Annotations/1.xml\nimg/2.jpg Anno%stations/2.xml\n" % brk)
        listed, cell, earlier = str(data / "train.txt"), "Anno%stations/2.xml" % brk, []
    else:
        with open(str(data / "train.json")) as f:
            doc = json.load(f)
        doc["images"][1]["file_name"] = "img/2%s.jpg" % brk
        os.rename(str(data / "img/2.jpg"), str(data / ("img/2%s.jpg" % brk)))
        write_text(data / "train.json", json.dumps(doc))
        listed = str(tmp_path / "ws/convert_voc_anno_train/images.txt")
        cell, earlier = str(data / ("img/2%s.jpg" % brk)), COCO_TRAIN
    before = dict(config)
    with pytest.raises(ValueError) as e:
        bc.box_corpus_converter(str(tmp_path / "ws"), config)
    assert str(e.value) == ("line 2 of %r holds a line break in %r, which would split its line of "
                            "'sample_train.txt'" % (listed, cell))
    assert files(tmp_path / "ws") == earlier and config == before


def test_a_line_break_in_the_validation_list(data, tmp_path):
    config = section(data, "voc")
    write_text(data / "val.txt", "img/4.jpg\u2028x Annotations/4.xml\n")
    with pytest.raises(ValueError, match=r"^line 1 of .* which would split its line of 'sample_val.txt'$"):
        bc.box_corpus_converter(str(tmp_path / "ws"), config)
    assert files(tmp_path / "ws") == TRAIN_SET
