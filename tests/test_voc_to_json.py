"""voc_to_json: label lists, VOC reading, records, the COCO-style file and
the module state shared by the conversions of one process."""

import decimal
import io
import json
import logging
import math
import os
import random
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest
from PIL import Image, UnidentifiedImageError

import tarquel.morvane.utils.voc_to_json as v2j
from conftest import python_def, raised
from voc_data import dataset, voc_object, write_image, write_text, write_voc

MODULE = "tarquel.morvane.utils.voc_to_json"


@pytest.fixture
def labels(monkeypatch):
    """Sets the current label list as a host would."""
    def set_labels(*names):
        monkeypatch.setattr(v2j, "label_dict", list(names), raising=False)
    return set_labels


def convert(tmp_path, entries, labels=("background", "cat", "dog"), out="coco.json"):
    listing, label_file = dataset(tmp_path, entries, labels)
    out = str(tmp_path / out)
    v2j._convert_voc_to_json(listing, label_file, out, str(tmp_path))
    with open(out, "rb") as f:
        data = f.read()
    return json.loads(data), data


# ---- the module frame ---------------------------------------------------

def test_fresh_module_state_and_load_order(python):
    code = textwrap.dedent(f"""
        import sys, importlib
        import {MODULE} as m
        assert m.anno_id == 0 and not hasattr(m, "label_dict")
        try:
            m._parse_single_xml(sys.argv[1])
        except NameError as e:
            try:
                eval("label_dict", {{}})
            except NameError as expected:
                assert str(e) == str(expected), e
        else:
            raise SystemExit("no NameError")
        names = [n for n in vars(m) if not n.startswith("__")]
        print(" ".join(names))
        m.anno_id = 17
        del sys.modules["{MODULE}"]
        again = importlib.import_module("{MODULE}")
        assert again is m and again.anno_id == 17 and not hasattr(again, "args")
    """)
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write("<annotation>" + voc_object("cat", (1, 2, 3, 4)) + "</annotation>")
    try:
        result = python(code.replace("sys.argv[1]", repr(f.name)))
    finally:
        os.unlink(f.name)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [
        "os", "Image", "json", "ET", "shutil", "argparse", "logging", "logger",
        "get_class_info", "get_label", "_parse_single_xml", "bbox_transform", "anno_id",
        "parse", "parse_xml", "_cp", "begin", "_convert_voc_to_json", "parse_args"]


def test_imports_and_logger():
    import argparse
    import shutil
    assert v2j.Image is Image and v2j.ET is ET and v2j.json is json
    assert v2j.shutil is shutil and v2j.argparse is argparse and v2j.os is os
    assert v2j.logger is logging.getLogger(MODULE)


@pytest.mark.parametrize("call, message", [
    (lambda: v2j.get_label(class_name="x"), "get_label() takes no keyword arguments"),
    (lambda: v2j._parse_single_xml(label_path="x"), "_parse_single_xml() takes no keyword arguments"),
    (lambda: v2j.bbox_transform(box=[1, 2, 3, 4]), "bbox_transform() takes no keyword arguments"),
    (lambda: v2j.parse(input_txt="x"), "parse() takes no keyword arguments"),
], ids=["get_label", "_parse_single_xml", "bbox_transform", "parse"])
def test_one_parameter_takes_no_keyword(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("signature, args", [
    ("parse_args()", (1,)),
    ("_convert_voc_to_json(input_path, label_txt, json_path, image_prefix='')", ("a", "b")),
    ("begin(input_txt, label_txt, output_json, image_prefix)", ("a", "b", "c")),
], ids=["parse_args", "convert-missing", "begin-missing"])
def test_call_errors(signature, args):
    # The same TypeError, word for word, as a def of the same signature.
    reference = python_def(signature)
    assert raised(getattr(v2j, reference.__name__), *args) == raised(reference, *args)


def test_convert_passes_its_arguments_to_the_current_begin(monkeypatch):
    calls = []
    monkeypatch.setattr(v2j, "begin", lambda *a, **k: calls.append((a, k)) or "ignored")
    assert v2j._convert_voc_to_json(json_path="j", label_txt="l", input_path="i") is None
    assert v2j._convert_voc_to_json("i", "l", "j", "p") is None
    assert calls == [(("i", "l", "j", ""), {}), (("i", "l", "j", "p"), {})]
    with pytest.raises(TypeError, match="unexpected keyword argument 'prefix'"):
        v2j._convert_voc_to_json("i", "l", "j", prefix="p")
    assert len(calls) == 2


# ---- label list file ----------------------------------------------------

@pytest.mark.parametrize("text, remove_first, expected", [
    ("background\ncat\ndog\n", False, ["background", "cat", "dog"]),
    ("background\ncat\ndog\n", True, ["cat", "dog"]),
    ("0:background\n1:cat\n", False, ["background", "cat"]),
    ("0 background\n1 cat\n", False, ["background", "cat"]),
    ("0: cat\n", False, [" cat"]),
    ("2:a:b\n3:\n", False, ["a", ""]),
    ("0 cat dog\n0 \t cat\n", False, ["cat", "cat"]),
    ("1\tcat\n", False, ["1\tcat"]),
    ("bg\n0:cat\n1 dog\nbird", False, ["bg", "cat", "dog", "bird"]),
    ("bg\r\ncat\r\n\r\ndog", False, ["bg", "cat", "", "dog"]),
    ("bg\rcat\r", False, ["bg", "cat"]),
    ("only\n", True, []),
    ("", True, []),
    ("", False, []),
], ids=["plain", "plain-remove-first", "colon", "space", "colon-keeps-space", "colon-fields",
        "whitespace-runs", "tab-only", "mixed-no-final-newline", "crlf-empty-line", "lone-cr",
        "one-line-removed", "empty-removed", "empty"])
def test_label_lines(tmp_path, text, remove_first, expected):
    path = write_text(tmp_path / "labels.txt", text)
    assert v2j.get_class_info(path, remove_first) == expected


@pytest.mark.parametrize("text", ["bg\ncat \n", "bg\n   \n", " cat\n"],
                         ids=["trailing-space", "spaces-only", "leading-space"])
def test_label_line_without_second_field(tmp_path, text):
    with pytest.raises(IndexError):
        v2j.get_class_info(write_text(tmp_path / "labels.txt", text))


def test_label_remap_and_missing_file(tmp_path):
    path = write_text(tmp_path / "labels.txt", "bg\ncat\ndog\n")
    assert v2j.get_class_info(path, False, {"cat": "feline"}) == ["bg", "dog"]
    assert v2j.get_class_info(label_list=path, label_remap_dict={"bg": 0}) == ["dog"]
    assert v2j.get_class_info(str(tmp_path / "nothing.txt")) is None
    with pytest.raises(IsADirectoryError):
        v2j.get_class_info(str(tmp_path))
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"bg\n\xff\xfe\n")
    with pytest.raises(UnicodeDecodeError):
        v2j.get_class_info(str(bad))


@pytest.mark.parametrize("text, expected", [
    ("1 cat\n2 dog\n", {"cat": "1", "dog": "2"}),
    ("1 cat extra\n", {"cat": "1"}),
    ("1  cat\n", {"": "1"}),
    ("1 cat\r\n2 dog\r\n3 cat", {"cat": "3", "dog": "2"}),
], ids=["two-lines", "extra-field", "double-space", "crlf-and-replace"])
def test_get_label(tmp_path, text, expected):
    result = v2j.get_label(write_text(tmp_path / "l.txt", text))
    assert result == expected and list(result) == list(expected)


def test_get_label_failures(tmp_path):
    with pytest.raises(IndexError):
        v2j.get_label(write_text(tmp_path / "l.txt", "1 cat\n\n"))
    with pytest.raises(FileNotFoundError):
        v2j.get_label(str(tmp_path / "missing.txt"))


# ---- VOC annotation reading ---------------------------------------------

def test_objects_are_kept_and_indexed_by_the_current_labels(tmp_path, labels):
    labels("background", "cat", "dog", "cat")
    nested = "<part>" + voc_object("cat", (0, 0, 1, 1)) + "</part>"
    path = write_voc(str(tmp_path / "a.xml"), [
        ("dog", (10, "20.5", " 30 ", "4e1")),
        ("background", (1, 2, 3, 4), "1"),
        ("cat", (5, 6, 7, 8), "0.5"),
        ("\ncat\n", (1, 2, 3, 4)),
        "<object><name /><difficult>0</difficult></object>",
        "<object><name>bird</name></object>",  # unlisted: nothing else is read
        ("cat", (50, 60, 7, 8), "2"),          # min above max stays as given
    ], extra=nested)
    rows = v2j._parse_single_xml(path)
    assert rows == [[2, 10.0, 20.5, 30.0, 40.0], [0, 1.0, 2.0, 3.0, 4.0],
                    [1, 5.0, 6.0, 7.0, 8.0], [1, 50.0, 60.0, 7.0, 8.0]]
    assert all(type(x) is float for row in rows for x in row[1:])
    labels("dog")
    assert v2j._parse_single_xml(path) == [[0, 10.0, 20.5, 30.0, 40.0]]
    assert v2j._parse_single_xml(write_voc(str(tmp_path / "e.xml"))) == []


@pytest.mark.parametrize("objects, error", [
    ([("cat", (1, 2, 3, 4), None)], AttributeError),                  # no difficult
    ([("cat", None)], AttributeError),                                # no bndbox
    ([("cat", (1, 2, None, 4))], AttributeError),                     # no xmax
    ([(None, (1, 2, 3, 4))], AttributeError),                         # no name
    (["<object><name>cat</name><difficult /></object>"], TypeError),  # empty difficult
    ([("cat", (1, "", 3, 4))], TypeError),                            # empty ymin
    ([("cat", (1, 2, 3, 4), "yes")], ValueError),
    ([("cat", (1, 2, "x", 4))], ValueError),
    ([("cat", (1, 2, 3, 4), "yes"), ("cat", None)], ValueError),      # first fault wins
], ids=["no-difficult", "no-bndbox", "no-xmax", "no-name", "empty-difficult", "empty-ymin",
        "difficult-yes", "xmax-text", "reading-order"])
def test_object_faults(tmp_path, labels, objects, error):
    labels("bg", "cat")
    with pytest.raises(error):
        v2j._parse_single_xml(write_voc(str(tmp_path / "a.xml"), objects))


def test_file_faults(tmp_path, labels):
    labels("bg", "cat")
    with pytest.raises(FileNotFoundError):
        v2j._parse_single_xml(str(tmp_path / "missing.xml"))
    with pytest.raises(ET.ParseError):
        v2j._parse_single_xml(write_text(tmp_path / "empty.xml", ""))
    ns = write_text(tmp_path / "ns.xml", '<a xmlns="urn:x"><object><name>cat</name></object></a>')
    assert v2j._parse_single_xml(ns) == []
    v2j.label_dict = None
    with pytest.raises(TypeError):
        v2j._parse_single_xml(write_voc(str(tmp_path / "a.xml"), [("cat", (1, 2, 3, 4))]))
    assert v2j._parse_single_xml(write_voc(str(tmp_path / "b.xml"))) == []


@pytest.mark.parametrize("box, expected", [
    ([10, 20, 110, 220], [10.0, 20.0, 100.0, 200.0]),
    (("10", "20", "110", "220"), [10.0, 20.0, 100.0, 200.0]),
    ([1.5, 2, 0.5, 1, "7"], [1.5, 2.0, -1.0, -1.0, 7.0]),
    (iter([0, 0, 1e16, 3]), [0.0, 0.0, 1e16, 3.0]),
], ids=["numbers", "texts", "fifth-value-negative-size", "iterator"])
def test_bbox_transform(box, expected):
    kept = list(box) if isinstance(box, list) else None
    result = v2j.bbox_transform(box)
    assert result == expected and all(type(x) is float for x in result)
    if kept is not None:
        assert box == kept


@pytest.mark.parametrize("box, error", [
    ([1, 2, 3], IndexError), ([1, "a", 3, 4], ValueError), ([1, None, 3, 4], TypeError)],
    ids=["three-values", "text", "none"])
def test_bbox_transform_faults(box, error):
    with pytest.raises(error):
        v2j.bbox_transform(box)


# ---- image-annotation list and records ----------------------------------

def records(tmp_path, entries, prefix=None, labels=("background", "cat", "dog")):
    listing, label_file = dataset(tmp_path, entries, labels)
    v2j.label_dict = v2j.get_class_info(label_file, False)
    return v2j.parse_xml(listing, str(tmp_path) if prefix is None else prefix)


@pytest.mark.parametrize("names, ids", [
    (["007.jpg", "2_8.jpg", "1e3.png", "-5.jpg", "8"], [7, 28, 1000, -5, 8]),
    (["img_a.jpg", "missing.jpg", ".jpg", "a.b.jpg", "nan.jpg", "inf.jpg", "60.jpg"],
     [0, 1, 2, 3, 4, 60]),
    (["9007199254740993.jpg", "12.9e0.jpg", "1_000.jpg"], [9007199254740992, 12, 1000]),
], ids=["numeric", "running-count-fallback", "through-a-double"])
def test_image_ids(tmp_path, names, ids):
    entries = [(n, None if n == "missing.jpg" else (8, 6), [("cat", (1, 2, 3, 4))]) for n in names]
    meta = records(tmp_path, entries)
    assert [r["id"] for r in meta["images"]] == ids
    assert [a["image_id"] for a in meta["annotations"]] == ids
    assert meta["count"] == len(ids)


def test_records(tmp_path):
    start = v2j.anno_id
    meta = records(tmp_path, [
        ("d/e/5.jpg", (40, 30), [("dog", (10, 20, 50, 80)), ("bird", (1, 1, 2, 2)),
                                 ("background", (0, 0, 1, 1))]),
        ("6.jpg", (20, 10), []),
    ])
    assert list(meta) == ["images", "annotations", "old_prefix", "count"]
    assert meta["images"] == [{"file_name": "d/e/5.jpg", "id": 5, "width": 40, "height": 30},
                              {"file_name": "6.jpg", "id": 6, "width": 20, "height": 10}]
    assert [list(r) for r in meta["images"]] == [["file_name", "id", "width", "height"]] * 2
    first, second = meta["annotations"]
    assert list(first) == ["image_id", "bbox", "category_id", "id", "area", "iscrowd",
                           "segmentation"]
    assert first == {"image_id": 5, "bbox": [10.0, 20.0, 40.0, 60.0], "category_id": 2,
                     "id": start, "area": 1.1, "iscrowd": 0, "segmentation": None}
    assert second["category_id"] == 0 and second["id"] == start + 1
    assert meta["old_prefix"] == "d/e" and meta["count"] == 2
    assert v2j.anno_id == start + 2


def test_empty_list(tmp_path):
    start = v2j.anno_id
    v2j.label_dict = ["bg"]
    meta = v2j.parse_xml(write_text(tmp_path / "list.txt", ""), "")
    assert meta == {"images": [], "annotations": [], "old_prefix": None, "count": 0}
    assert v2j.anno_id == start


@pytest.mark.parametrize("text", [
    "a.jpg Annotations/0.xml\n\n",
    "\na.jpg Annotations/0.xml\n",
    "a.jpg Annotations/0.xml \n",
    "a.jpg  Annotations/0.xml\n",
    "a.jpg\tAnnotations/0.xml\n",
    "my a.jpg Annotations/0.xml\n",
    "a.jpg\n",
], ids=["empty-line-at-end", "empty-first-line", "trailing-space", "two-spaces", "tab",
        "space-in-path", "one-field"])
def test_list_line_failures(tmp_path, text):
    write_image(str(tmp_path / "a.jpg"))
    write_voc(str(tmp_path / "Annotations" / "0.xml"), [("cat", (1, 2, 3, 4))])
    listing = write_text(tmp_path / "list.txt", text)
    v2j.label_dict = ["bg", "cat"]
    with pytest.raises(ValueError, match="values to unpack"):
        v2j.parse_xml(listing, str(tmp_path))


def test_line_ends_and_prefix_joining(tmp_path):
    write_image(str(tmp_path / "data" / "x.jpg"), (9, 7))
    write_image(str(tmp_path / "img" / "4.jpg"), (5, 3))
    write_voc(str(tmp_path / "data" / "a.xml"), [("cat", (1, 2, 3, 4))])
    v2j.label_dict = ["bg", "cat"]
    lf = write_text(tmp_path / "lf.txt", "x.jpg a.xml\n%s/img/4.jpg a.xml\n" % tmp_path)
    crlf = write_text(tmp_path / "crlf.txt", "x.jpg a.xml\r\n%s/img/4.jpg a.xml\r\n" % tmp_path)
    prefix = str(tmp_path / "data")
    got_lf, got_crlf = v2j.parse_xml(lf, prefix), v2j.parse_xml(crlf, prefix + "/")
    for meta in (got_lf, got_crlf):
        assert [(r["file_name"], r["width"]) for r in meta["images"]] == [
            ("x.jpg", 9), ("%s/img/4.jpg" % tmp_path, 5)]
        assert meta["old_prefix"] == "%s/img" % tmp_path
    assert [a["bbox"] for a in got_lf["annotations"]] == [a["bbox"] for a in got_crlf["annotations"]]


def test_unopenable_images_are_logged_and_skipped(tmp_path, caplog):
    write_text(tmp_path / "junk.jpg", "not an image")
    (tmp_path / "folder.jpg").mkdir()
    entries = [("junk.jpg", None, []), ("folder.jpg", None, []),
               ("gone/8.jpg", None, []), ("x.jpg", (4, 4), [("cat", (1, 2, 3, 4))])]
    listing, _ = dataset(tmp_path, entries)
    with open(listing) as f:
        text = f.read()
    write_text(listing, "image annotation\n" + text)
    v2j.label_dict = ["bg", "cat"]
    with caplog.at_level(logging.INFO, logger=MODULE):
        meta = v2j.parse_xml(listing, str(tmp_path))
    skipped = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert skipped == ["open image:%s/%s fail, skip..." % (tmp_path, p)
                       for p in ("image", "junk.jpg", "folder.jpg", "gone/8.jpg")]
    assert meta["images"] == [{"file_name": "x.jpg", "id": 0, "width": 4, "height": 4}]
    assert meta["count"] == 1 and meta["old_prefix"] == "gone"


def test_prefix_that_is_not_text(tmp_path):
    v2j.label_dict = ["bg"]
    with pytest.raises(TypeError):
        v2j.parse_xml(write_text(tmp_path / "l.txt", "a.jpg b.xml\n"), None)


def test_each_image_is_closed_before_the_next_opens(tmp_path, monkeypatch):
    opened = []

    class Recorder:
        @staticmethod
        def open(path):
            assert all(im.fp is None for im in opened), "an earlier image is still open"
            opened.append(Image.open(path))
            return opened[-1]

    monkeypatch.setattr(v2j, "Image", Recorder)
    meta = records(tmp_path, [("%d.jpg" % i, (4, 4), [("cat", (1, 2, 3, 4))]) for i in range(5)])
    assert len(meta["images"]) == 5 and all(im.fp is None for im in opened)


def test_many_images_under_a_low_file_limit(tmp_path, python):
    entries = [("%d.jpg" % i, (2, 2), [("cat", (1, 2, 3, 4))]) for i in range(120)]
    listing, label_file = dataset(tmp_path, entries)
    code = textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (60, 60))
        import {MODULE} as m
        m.begin({listing!r}, {label_file!r}, {str(tmp_path / "out.json")!r}, {str(tmp_path)!r})
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    doc = json.loads((tmp_path / "out.json").read_text())
    assert len(doc["images"]) == 120 and doc["image_nums"] == 120


# Repeated images: a repeated line is the same image; anything else that
# would merge two files onto one record, or give two files one id, is refused.
@pytest.mark.parametrize("names, outcome", [
    (["x.jpg", "x.jpg"], [0]),
    (["5.jpg", "5.jpg"], [5]),
    (["d1/5.jpg", "d2/5.jpg"], "'d1/5.jpg' and 'd2/5.jpg' have the same base name '5.jpg'"),
    (["d1/x.jpg", "d2/x.jpg"], "'d1/x.jpg' and 'd2/x.jpg' have the same base name 'x.jpg'"),
    (["5.jpg", "005.png"], "'5.jpg' and '005.png' both get the image id 5"),
    (["x.jpg", "0.jpg"], "'x.jpg' and '0.jpg' both get the image id 0"),
    (["1.jpg", "y.jpg"], "'1.jpg' and 'y.jpg' both get the image id 1"),
], ids=["repeated-fallback", "repeated-numeric", "same-base-name-numeric",
        "same-base-name-fallback", "same-id-numeric", "fallback-then-numeric",
        "numeric-then-fallback"])
def test_image_identity(tmp_path, names, outcome):
    entries = [(n, (3, 3), [("cat", (1, 2, 3, 4))]) for n in names]
    listing, label_file = dataset(tmp_path, entries)
    out = tmp_path / "out.json"
    out.write_text("earlier")
    if isinstance(outcome, str):
        with pytest.raises(ValueError) as e:
            v2j.begin(listing, label_file, str(out), str(tmp_path))
        assert outcome in str(e.value)
        assert out.read_text() == "earlier"
        return
    v2j.begin(listing, label_file, str(out), str(tmp_path))
    doc = json.loads(out.read_text())
    assert [r["id"] for r in doc["images"]] == outcome and doc["image_nums"] == len(names)
    assert [a["image_id"] for a in doc["annotations"]] == outcome * len(names)
    ids = [a["id"] for a in doc["annotations"]]
    assert ids == list(range(ids[0], ids[0] + len(names)))


# ---- the COCO-style annotation file -------------------------------------

def test_coco_file(tmp_path, caplog):
    start = v2j.anno_id
    with caplog.at_level(logging.INFO, logger=MODULE):
        doc, data = convert(tmp_path, [
            ("3.jpg", (40, 30), [("dog", (10, 20, 50, 80)), ("bg0", (1, 2, 3, 4))]),
            ("3.jpg", (40, 30), [("dog", (10, 20, 50, 80)), ("bg0", (1, 2, 3, 4))]),
        ], labels=("bg0", "café", "dog"), out="deep/er/coco.json")
    assert data == json.dumps(doc).encode() and b"\n" not in data and data.isascii()
    assert list(doc) == ["info", "licenses", "image_nums", "images", "annotations", "categories"]
    assert doc["info"] == "info" and doc["licenses"] == "ulmenor" and doc["image_nums"] == 2
    assert doc["categories"] == [{"id": 1, "name": "café"}, {"id": 2, "name": "dog"}]
    assert b'"caf\\u00e9"' in data
    assert b'{"image_id": 3, "bbox": [10.0, 20.0, 40.0, 60.0], "category_id": 2, "id": %d, ' \
           b'"area": 1.1, "iscrowd": 0, "segmentation": null}' % start in data
    assert [a["id"] for a in doc["annotations"]] == list(range(start, start + 4))
    assert [a["category_id"] for a in doc["annotations"]] == [2, 0, 2, 0]
    assert v2j.label_dict == ["bg0", "café", "dog"]
    messages = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert messages == ["begin parse %s" % (tmp_path / "list.txt"),
                        "['bg0', 'café', 'dog']", "begin dump"]
    assert all(r.levelno == logging.INFO for r in caplog.records if r.name == MODULE)


def test_empty_conversion_and_bare_file_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_text(tmp_path / "list.txt", "")
    write_text(tmp_path / "labels.txt", "bg\n")
    v2j._convert_voc_to_json("list.txt", "labels.txt", "out.json")
    assert (tmp_path / "out.json").read_bytes() == (
        b'{"info": "info", "licenses": "ulmenor", "image_nums": 0, "images": [], '
        b'"annotations": [], "categories": []}')
    assert sorted(os.listdir(tmp_path)) == ["labels.txt", "list.txt", "out.json"]


def test_annotation_ids_continue_across_conversions(tmp_path, python):
    one = tmp_path / "one"
    two = tmp_path / "two"
    first = dataset(one, [("1.jpg", (4, 4), [("cat", (1, 2, 3, 4))] * 3),
                          ("2.jpg", (4, 4), [("dog", (1, 2, 3, 4))] * 2)])
    second = dataset(two, [("1.jpg", (4, 4), [("cat", (1, 2, 3, 4))] * 2)])
    code = textwrap.dedent(f"""
        import importlib, json, sys
        import {MODULE} as m
        m._convert_voc_to_json(input_path={first[0]!r}, label_txt={first[1]!r},
                               json_path={str(one / 'c.json')!r}, image_prefix={str(one)!r})
        del sys.modules["{MODULE}"]
        m = importlib.import_module("{MODULE}")
        m._convert_voc_to_json(input_path={second[0]!r}, label_txt={second[1]!r},
                               json_path={str(two / 'c.json')!r}, image_prefix={str(two)!r})
        for p in ({str(one / 'c.json')!r}, {str(two / 'c.json')!r}):
            print([a["id"] for a in json.load(open(p))["annotations"]])
        print(m.anno_id)
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == ["[0, 1, 2, 3, 4]", "[5, 6]", "7"]


def test_host_assigned_counter(tmp_path):
    v2j.anno_id = 10 ** 30
    doc, data = convert(tmp_path, [("1.jpg", (4, 4), [("cat", (1, 2, 3, 4))] * 2)])
    assert [a["id"] for a in doc["annotations"]] == [10 ** 30, 10 ** 30 + 1]
    assert v2j.anno_id == 10 ** 30 + 2
    v2j.anno_id = 0.5
    doc, data = convert(tmp_path, [("1.jpg", (4, 4), [("cat", (1, 2, 3, 4))])])
    assert doc["annotations"][0]["id"] == 0.5 and v2j.anno_id == 1.5
    v2j.anno_id = 1000


@pytest.mark.parametrize("fault, error", [
    ("labels", TypeError), ("labels-no-objects", TypeError), ("list", FileNotFoundError),
    ("voc", ET.ParseError), ("out-dir-is-file", (NotADirectoryError, FileExistsError)),
], ids=["missing-label-list", "missing-label-list-no-objects", "missing-list",
        "broken-voc", "out-dir-is-file"])
def test_failures_write_nothing(tmp_path, fault, error):
    objects = [] if fault == "labels-no-objects" else [("cat", (1, 2, 3, 4))]
    listing, label_file = dataset(tmp_path, [("1.jpg", (4, 4), objects)])
    out = tmp_path / "out" / "coco.json"
    out.parent.mkdir()
    out.write_text("earlier")
    if fault.startswith("labels"):
        label_file = str(tmp_path / "none.txt")
    elif fault == "list":
        listing = str(tmp_path / "none.txt")
    elif fault == "voc":
        write_text(tmp_path / "Annotations" / "0.xml", "<annotation>")
    elif fault == "out-dir-is-file":
        out = tmp_path / "out" / "coco.json" / "c.json"
    start = v2j.anno_id
    with pytest.raises(error):
        v2j.begin(listing, label_file, str(out), str(tmp_path))
    assert (tmp_path / "out" / "coco.json").read_text() == "earlier"
    assert v2j.label_dict == (None if fault.startswith("labels") else ["background", "cat", "dog"])
    assert v2j.anno_id == start + (1 if fault == "out-dir-is-file" else 0)


# ---- the JSON text is json.dump's, whatever the document holds -----------

def odd_text(rng):
    pools = [(0, 0x20), (0x20, 0x7f), (0x7f, 0x100), (0x100, 0xd800), (0xd800, 0xe000),
             (0xe000, 0x10000), (0x10000, 0x110000)]
    out = []
    for _ in range(rng.randrange(0, 12)):
        lo, hi = rng.choice(pools)
        out.append(chr(rng.randrange(lo, hi)))
    out.append(rng.choice(['"', "\\", "/", "\x7f", "\u2028", "\U0001f600", ""]))
    return "".join(out)


def odd_float(rng):
    choice = rng.randrange(6)
    if choice == 0:
        return rng.choice([math.nan, math.inf, -math.inf, -0.0, 0.0, 1e16, 1e-5, 1e15,
                           9999999999999998.0, 1.5e20, 5e-324, 1.7976931348623157e308, 0.1])
    if choice == 1:
        import struct
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    return rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 30)


def odd_value(rng, depth=0):
    kind = rng.randrange(10 if depth < 3 else 6)
    if kind == 0:
        return odd_text(rng)
    if kind == 1:
        return odd_float(rng)
    if kind == 2:
        return rng.choice([0, -1, 2 ** 63, -2 ** 63 - 1, 10 ** 100, rng.getrandbits(200) - 2 ** 199])
    if kind == 3:
        return rng.choice([None, True, False])
    if kind in (4, 5):
        return odd_text(rng)
    if kind == 6:
        return [odd_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    if kind == 7:
        return tuple(odd_value(rng, depth + 1) for _ in range(rng.randrange(4)))
    return {odd_text(rng): odd_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def written_by_begin(tmp_path, monkeypatch, names, anno_id=None):
    """The bytes begin writes with `names` as the label list (which is
    where a host's values reach the file), or the exception it raises."""
    monkeypatch.setattr(v2j, "get_class_info", lambda *a, **k: names)
    entries = [("1.jpg", (4, 4), [("cat", (1, 2, 3, 4))])] if anno_id is not None else []
    listing, _ = dataset(tmp_path, entries)
    if anno_id is not None:
        v2j.anno_id = anno_id
    out = tmp_path / "coco.json"
    try:
        v2j.begin(listing, "unused", str(out), str(tmp_path))
    except Exception as e:
        return type(e), out.read_bytes() if out.exists() else None
    return out.read_bytes()


def written_by_json(tmp_path, names, anno_id=None):
    doc = {"info": "info", "licenses": "ulmenor", "image_nums": 1 if anno_id is not None else 0,
           "images": [], "annotations": [],
           "categories": [{"id": i, "name": n} for i, n in enumerate(names) if i]}
    if anno_id is not None:
        doc["images"] = [{"file_name": "1.jpg", "id": 1, "width": 4, "height": 4}]
        doc["annotations"] = [{"image_id": 1, "bbox": [1.0, 2.0, 2.0, 2.0], "category_id": 1,
                               "id": anno_id, "area": 1.1, "iscrowd": 0, "segmentation": None}]
    return dumped(tmp_path / "reference.json", doc)


def dumped(out, doc):
    """The bytes json.dump writes of `doc` at `out`, or the exception it
    raises with no file (the module writes a file whole or not at all)."""
    try:
        with open(out, "w") as f:
            json.dump(doc, f)
    except Exception as e:
        return type(e), None
    assert out.read_bytes() == json.dumps(doc).encode()
    return out.read_bytes()


@pytest.mark.parametrize("seed", range(40))
def test_generated_documents_match_json(tmp_path, monkeypatch, seed):
    rng = random.Random(seed)
    names = ["background", "cat"] + [odd_value(rng) for _ in range(rng.randrange(1, 30))]
    anno_id = rng.choice([odd_float(rng), rng.getrandbits(100), True, -7])
    # Every value here is one the module writes itself: json must not be asked.
    monkeypatch.setattr(v2j, "json", None)
    assert written_by_begin(tmp_path, monkeypatch, names, anno_id) == \
        written_by_json(tmp_path, names, anno_id)
    v2j.anno_id = 1000


def nested(depth):
    value = "x"
    for _ in range(depth):
        value = [value]
    return value


class Count(int):
    def __repr__(self):
        return "Count!"


class Ratio(float):
    def __repr__(self):
        return "Ratio!"


class Word(str):
    pass


@pytest.mark.parametrize("value", [
    {1: "a", 2.5: "b", None: "c", True: "d"},
    [Count(3), Ratio(0.25), Word("w\u00e9")],
    {"deep": nested(150)},
    [1, object()],
    {(1, 2): "tuple key"},
    10 ** 5000,
    [1, float("nan"), {"a": [1.5, Count(2)]}, set()],
], ids=["non-text-keys", "subclasses", "deep", "unknown-type", "bad-key", "huge-int",
        "partial-write"])
def test_values_json_handles_its_own_way(tmp_path, monkeypatch, value):
    names = ["bg", value, "dog"]
    assert written_by_begin(tmp_path, monkeypatch, names) == written_by_json(tmp_path, names)


def test_circular_value(tmp_path, monkeypatch):
    loop = ["x"]
    loop.append(loop)
    names = ["bg", loop]
    assert written_by_begin(tmp_path, monkeypatch, names) == written_by_json(tmp_path, names)


# Repeated lines, names that are no number, an image that is missing, an
# unlisted object and labels that need escapes or come twice.
ODD_LABELS = ("background", "cat", 'q"uo"te', "d\u00f6g\U0001f600", "cat", "back\\slash")
ODD_ENTRIES = [
    ("7.jpg", (8, 6), [("cat", (1, 2, 3, 4)), ('q"uo"te', ("0.1", 2, "1e-7", " 5 "))]),
    ("photo.v2.jpg", (5, 4), [("d\u00f6g\U0001f600", (3, 3, 3, 3)), ("bird", (1, 1, 2, 2))]),
    ("7.jpg", (8, 6), [("back\\slash", (10, 20, 5, "1_0"))]),
    ("missing.jpg", None, [("cat", (1, 2, 3, 4))]),
    ("sub/img_b.png", (4, 4), []),
    ("8.jpg", (3, 3), [("cat", (1.5, 2.25, 1e300, -4))] * 2),
]


@pytest.mark.parametrize("anno_id", [2.5, Count(3), decimal.Decimal("1.5")],
                         ids=["float", "int-subclass", "not-json"])
@pytest.mark.parametrize("rebound", [False, True], ids=["own-parse-xml", "rebound-parse-xml"])
def test_file_is_json_of_the_parse_xml_records(tmp_path, monkeypatch, rebound, anno_id):
    listing, label_file = dataset(tmp_path, ODD_ENTRIES, ODD_LABELS)
    prefix = str(tmp_path)
    monkeypatch.setattr(v2j, "label_dict", v2j.get_class_info(label_file, False), raising=False)
    monkeypatch.setattr(v2j, "anno_id", anno_id)
    meta = v2j.parse_xml(listing, prefix)
    assert meta["count"] == 5 and len(meta["images"]) == 4 and len(meta["annotations"]) == 6
    after = v2j.anno_id
    doc = {"info": "info", "licenses": "ulmenor", "image_nums": meta["count"],
           "images": meta["images"], "annotations": meta["annotations"],
           "categories": [{"id": i, "name": n} for i, n in enumerate(ODD_LABELS) if i]}
    expected = dumped(tmp_path / "reference.json", doc)
    assert isinstance(expected, tuple) == isinstance(anno_id, decimal.Decimal)

    calls = []
    if rebound:
        own = v2j.parse_xml
        monkeypatch.setattr(v2j, "parse_xml", lambda *a: calls.append(a) or own(*a))
    if type(anno_id) is float:  # every value is one the module writes itself
        monkeypatch.setattr(v2j, "json", None)
    v2j.anno_id = anno_id
    out = tmp_path / "coco.json"
    try:
        v2j.begin(listing, label_file, str(out), prefix)
        written = out.read_bytes()
    except Exception as e:
        written = type(e), out.read_bytes() if out.exists() else None
    assert written == expected
    assert v2j.anno_id == after
    assert calls == ([(listing, prefix)] if rebound else [])


# ---- the legacy box list and image copy ----------------------------------

def test_parse_box_list(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_image("imgs/005.jpg", (200, 80))
    write_image("other/005.jpg", (10, 10))
    write_image("1_5.png", (7, 9), "PNG")
    listing = write_text(tmp_path / "boxes.txt",
                         "imgs/005.jpg 10 20 90 70 3\r\n"
                         "imgs/005.jpg 0 0 1 1 3.9\n"
                         "other/005.jpg 0 0 1 1 -2.5\n"
                         "1_5.png 1 2 3 4 5 1\n")
    start = v2j.anno_id
    images, annotations = v2j.parse(listing)
    assert images == [{"file_name": "005.jpg", "id": 5, "width": 200, "height": 80},
                      {"file_name": "1_5.png", "id": 15, "width": 7, "height": 9}]
    assert annotations[0] == {"image_id": 5, "bbox": [10.0, 20.0, 80.0, 50.0], "category_id": 3,
                              "id": start, "area": 1.1, "iscrowd": 0}
    assert list(annotations[0]) == ["image_id", "bbox", "category_id", "id", "area", "iscrowd"]
    assert [a["category_id"] for a in annotations] == [3, 3, -2, 1]
    assert [a["image_id"] for a in annotations] == [5, 5, 5, 15]
    assert annotations[3]["bbox"] == [1.0, 2.0, 2.0, 2.0, 5.0]
    assert [a["id"] for a in annotations] == list(range(start, start + 4))
    assert v2j.anno_id == start + 4
    assert v2j.parse(write_text(tmp_path / "empty.txt", "")) == ([], [])
    assert v2j.anno_id == start + 4


@pytest.mark.parametrize("line, error", [
    ("x.jpg 1 2 3 4 1", ValueError), ("nan.jpg 1 2 3 4 1", ValueError),
    ("inf.jpg 1 2 3 4 1", OverflowError), ("\n", ValueError), ("9.jpg 1 2 3 4 1", FileNotFoundError),
    ("5.jpg 1 2 3 4 a", ValueError), ("5.jpg 1 2 3 4 inf", OverflowError),
    ("5.jpg 1 2 3 1", IndexError), ("junk.jpg 1 2 3 4 1", UnidentifiedImageError),
], ids=["no-number", "nan", "inf", "empty-line", "missing-image", "class-text", "class-inf",
        "three-corners", "not-an-image"])
def test_parse_faults(tmp_path, monkeypatch, line, error):
    monkeypatch.chdir(tmp_path)
    write_image("5.jpg")
    write_text(tmp_path / "junk.jpg", "junk")
    (tmp_path / "junk.jpg").rename(tmp_path / "12.jpg")
    line = line.replace("junk.jpg", "12.jpg")
    start = v2j.anno_id
    with pytest.raises(error):
        v2j.parse(write_text(tmp_path / "boxes.txt", "5.jpg 1 2 3 4 1\n" + line + "\n"))
    assert v2j.anno_id == start + 1


def test_copy_images(tmp_path):
    old, new = tmp_path / "old", tmp_path / "new"
    write_image(str(old / "a.jpg"))
    write_image(str(old / "sub" / "b.jpg"))
    os.chmod(old / "a.jpg", 0o600)
    (new / "sub").mkdir(parents=True)
    assert v2j._cp([], str(old), str(new)) is None
    assert v2j._cp(images=[{"file_name": "a.jpg"}, {"file_name": "sub/b.jpg"}],
                   old_prefix=str(old), new_prefix=str(new)) is None
    assert (new / "a.jpg").read_bytes() == (old / "a.jpg").read_bytes()
    assert (new / "sub" / "b.jpg").exists()
    import shutil
    with pytest.raises(shutil.SameFileError):
        v2j._cp([{"file_name": str(old / "a.jpg")}], str(old), str(new))
    with pytest.raises(FileNotFoundError):
        v2j._cp([{"file_name": "a.jpg"}], str(old), str(tmp_path / "nowhere"))
    with pytest.raises(KeyError):
        v2j._cp([{"name": "a.jpg"}], str(old), str(new))


@pytest.mark.parametrize("prefix, path", [
    ("", "a/x.jpg"), ("/data", "x.jpg"), ("/data/", "x.jpg"), ("/data", "/abs/x.jpg"),
    ("données", "é/x.jpg"), ("d\U0001f600", "x\u4e2d.jpg"), ("rel/dir", "./x.jpg"), ("/", "x.jpg"),
], ids=["empty", "plain", "trailing-slash", "absolute", "latin", "astral", "relative", "root"])
def test_paths_join_as_os_path_join(tmp_path, caplog, prefix, path):
    v2j.label_dict = ["bg"]
    listing = write_text(tmp_path / "l.txt", "%s none.xml\n" % path)
    with caplog.at_level(logging.INFO, logger=MODULE):
        meta = v2j.parse_xml(listing, prefix)
    assert [r.getMessage() for r in caplog.records if r.name == MODULE] == [
        "open image:%s fail, skip..." % os.path.join(prefix, path)]
    assert meta["count"] == 0 and meta["images"] == []


# ---- element libraries that make a new tag object at every access --------

class FreshTagElement:
    """An element whose tag is a new text object at every access, as some
    element libraries give it (a freed tag's address soon comes back)."""

    def __init__(self, element):
        self._element = element

    @property
    def tag(self):
        return self._element.tag.encode().decode()

    @property
    def text(self):
        return self._element.text

    def __iter__(self):
        return (FreshTagElement(child) for child in self._element)

    def find(self, tag):
        return next((child for child in self if child.tag == tag), None)


class FreshTagTree:
    def __init__(self, path):
        self._root = FreshTagElement(ET.parse(path).getroot())

    def getroot(self):
        return self._root


def fresh_tag_library():
    return type(sys)("fresh_tags"), FreshTagTree


def lxml_library():
    etree = pytest.importorskip("lxml.etree")
    return etree, etree.parse


@pytest.mark.parametrize("library", [fresh_tag_library, lxml_library], ids=["fresh-tags", "lxml"])
def test_element_library_with_new_tag_objects(tmp_path, monkeypatch, labels, library):
    labels("background", "cat", "dog")
    module, parse = library()
    monkeypatch.setattr(module, "parse", parse, raising=False)
    fields = "<segmented>0</segmented><pose>x</pose><truncated>0</truncated>"
    objects = [voc_object(name, (i, i + 1, i + 10, i + 11)).replace("<object>", "<object>" + fields)
               for i, name in enumerate(["cat", "dog", "cat", "bird", "dog", "cat", "dog"])]
    path = write_voc(str(tmp_path / "a.xml"), [o + fields for o in objects])
    expected = v2j._parse_single_xml(path)
    assert len(expected) == 6
    monkeypatch.setattr(v2j, "ET", module)
    assert v2j._parse_single_xml(path) == expected
    listing, label_file = dataset(tmp_path / "set", [("1.jpg", (40, 40), [("cat", (1, 2, 3, 4))] * 3)])
    v2j._convert_voc_to_json(listing, label_file, str(tmp_path / "c.json"), str(tmp_path / "set"))
    assert len(json.loads((tmp_path / "c.json").read_text())["annotations"]) == 3
