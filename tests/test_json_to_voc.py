"""json_to_voc: VOC annotation documents, their file text, and the conversion
of a COCO-style annotation file into VOC annotation files and a list."""

import json
import math
import os
import random
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest
import xmltodict

import tarquel.morvane.utils.json_to_voc as j2v
from conftest import python_def, raised

MODULE = "tarquel.morvane.utils.json_to_voc"


# --- a plain-Python oracle: the documents and the text, as unparse writes them

def ref_corners(bbox, width, height, offset=0):
    x, y, w, h = bbox
    right, bottom = x + w, y + h
    xmin = 0 if 0 > x else x
    ymin = 0 if 0 > y else y
    xmax = width - 1 if width - 1 < right else right
    ymax = height - 1 if height - 1 < bottom else bottom
    return [xmin + offset, ymin + offset, xmax + offset, ymax + offset]


def ref_object(name, corners):
    return {"name": name, "pose": "Unspecified", "truncated": "0", "difficult": "0",
            "bndbox": dict(zip(("xmin", "ymin", "xmax", "ymax"), corners))}


def ref_document(filename, width, height, objects=(), depth=3):
    return {"annotation": {
        "filename": filename, "folder": "VOCCOCO", "segmented": "0",
        "owner": {"name": "unknown"},
        "source": {"database": "The COCO 2017 database", "annotation": "COCO 2017",
                   "image": "unknown"},
        "size": {"width": width, "height": height, "depth": depth},
        "object": list(objects)}}


def unparse_bytes(tmp_path, document):
    path = tmp_path / "reference.xml"
    with open(path, "w") as f:
        xmltodict.unparse(document, f, full_document=False, pretty=True)
    return path.read_bytes()


def typed(values):
    """Values with their types, so 0 and 0.0 (and True and 1) differ."""
    return [(type(v), v) for v in values]


# --- COCO input built in tmp_path

class Coco:
    """A COCO-style annotation file, its image files and the output paths."""

    def __init__(self, root):
        self.root = root
        self.prefix = root / "images"
        self.prefix.mkdir(exist_ok=True)
        self.json = root / "coco.json"
        self.anno = root / "out" / "anno"
        self.txt = root / "out" / "images.txt"
        self.categories, self.images, self.annotations = [], [], []

    def category(self, id, name):
        self.categories.append({"id": id, "name": name})

    def image(self, id, file_name=None, width=64, height=48, create=True):
        file_name = "%s.jpg" % id if file_name is None else file_name
        self.images.append({"id": id, "file_name": file_name, "width": width, "height": height})
        if create:
            (self.prefix / file_name).write_bytes(b"jpeg")
        return file_name

    def annotation(self, image_id, category_id, bbox):
        self.annotations.append({"image_id": image_id, "category_id": category_id, "bbox": bbox})

    def write(self, document=None):
        if document is None:
            document = {"info": "info", "images": self.images, "annotations": self.annotations,
                        "categories": self.categories}
        self.json.write_text(json.dumps(document))

    def convert(self, prefix=None, write=True):
        if write:
            self.write()
        return j2v._convert_json_to_voc(
            image_prefix=str(self.prefix) if prefix is None else prefix,
            json_path=str(self.json), output_anno_path=str(self.anno),
            output_anno_txt=str(self.txt))

    def xml(self, image_id):
        return self.anno / (str(image_id).zfill(12) + ".xml")

    def lines(self):
        return self.txt.read_text().split("\n")


@pytest.fixture
def coco(tmp_path):
    return Coco(tmp_path)


@pytest.fixture
def offset():
    """Sets the module's BBOX_OFFSET for one test and puts 0 back."""
    def set_offset(value):
        j2v.BBOX_OFFSET = value
    yield set_offset
    j2v.BBOX_OFFSET = 0


def read_objects(path):
    root = ET.parse(path).getroot()
    return [(o.find("name").text, [o.find("bndbox").find(c).text
                                   for c in ("xmin", "ymin", "xmax", "ymax")])
            for o in root.findall("object")]


# --- module frame

def test_namespace_and_loading(python):
    names = {n for n in vars(j2v) if not (n.startswith("__") and n.endswith("__"))}
    assert names == {"json", "os", "unparse", "BBOX_OFFSET", "base_dict", "base_object",
                     "_convert_json_to_voc"}
    assert j2v.json is sys.modules["json"] and j2v.os is sys.modules["os"]
    assert j2v.unparse is xmltodict.unparse
    assert type(j2v.BBOX_OFFSET) is int and j2v.BBOX_OFFSET == 0
    for name in ("base_dict", "base_object", "_convert_json_to_voc"):
        f = getattr(j2v, name)
        assert f.__module__ == MODULE and f.__name__ == f.__qualname__ == name

    code = textwrap.dedent(f"""
        import sys, importlib
        import {MODULE} as first
        first.BBOX_OFFSET = 2
        del sys.modules["{MODULE}"]
        again = importlib.import_module("{MODULE}")
        assert again is first and again.BBOX_OFFSET == 2
        assert not hasattr(first, "logger")
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "" and result.stderr == ""


SIGNATURES = {
    "base_dict": "base_dict(filename, width, height, depth=3)",
    "base_object": "base_object(size_info, name, bbox)",
    "_convert_json_to_voc": "_convert_json_to_voc(image_prefix, json_path, output_anno_path, output_anno_txt)",
}


@pytest.mark.parametrize("name, args, kwargs", [
    ("base_dict", ("a.jpg", 1), {}),
    ("base_dict", ("a.jpg", 1, 2, 3, 4), {}),
    ("base_object", ({}, "x"), {}),
    ("_convert_json_to_voc", ("", "a.json", "out"), {}),
    ("_convert_json_to_voc", ("", "a.json", "out", "l.txt"), {"json": "x"}),
], ids=["base_dict-missing", "base_dict-surplus", "base_object-missing", "convert-missing",
        "convert-unknown-keyword"])
def test_argument_errors(name, args, kwargs):
    # The same TypeError, word for word, as a def of the same signature.
    reference = python_def(SIGNATURES[name])
    assert raised(getattr(j2v, name), *args, **kwargs) == raised(reference, *args, **kwargs)


# --- base_dict and base_object

def test_base_dict_builds_a_fresh_document_each_call():
    first = j2v.base_dict("a.jpg", 64, height=48)
    second = j2v.base_dict(filename="b.jpg", width=6.5, height=None, depth="3")
    assert first == ref_document("a.jpg", 64, 48)
    assert second == ref_document("b.jpg", 6.5, None, depth="3")
    assert list(first) == ["annotation"]
    assert list(first["annotation"]) == ["filename", "folder", "segmented", "owner", "source",
                                         "size", "object"]
    assert list(first["annotation"]["source"]) == ["database", "annotation", "image"]
    assert list(first["annotation"]["size"]) == ["width", "height", "depth"]
    first["annotation"]["object"].append("entry")
    first["annotation"]["owner"]["name"] = "someone"
    assert second["annotation"]["object"] == [] and j2v.base_dict("c", 1, 1) == ref_document("c", 1, 1)


# (width, height, bbox, offset, corners) on the 64 x 48 image unless stated
CORNERS = [
    ("int-inside", 64, 48, [10, 20, 30, 20], 0, [10, 20, 40, 40]),
    ("float-inside", 64, 48, [10.5, 20.0, 30.0, 12.5], 0, [10.5, 20.0, 40.5, 32.5]),
    ("left-clamped-to-int-0", 64, 48, [-3.5, 5.0, 20.0, 10.0], 0, [0, 5.0, 16.5, 15.0]),
    ("zero-float-kept", 64, 48, [0.0, -0.0, 1, 1], 0, [0.0, -0.0, 1.0, 1.0]),
    ("right-clamped-to-size-type", 64, 48, [60.0, 40.0, 5.0, 10.0], 0, [60.0, 40.0, 63, 47]),
    ("equal-to-bound-kept", 64, 48, [60.0, 40.0, 3.0, 7.0], 0, [60.0, 40.0, 63.0, 47.0]),
    ("outside-right", 64, 48, [70, 10, 20, 20], 0, [70, 10, 63, 30]),
    ("float-size", 64.0, 48.0, [60, 40, 5, 10], 0, [60, 40, 63.0, 47.0]),
    ("big-ints", 10 ** 30, 10 ** 30, [10 ** 25, 1, 10 ** 29, 2], 0, [10 ** 25, 1, 10 ** 25 + 10 ** 29, 3]),
    ("offset-1", 64, 48, [0, 0, 10, 10], 1, [1, 1, 11, 11]),
    ("offset-1-clamped", 64, 48, [60, 40, 5, 10], 1, [61, 41, 64, 48]),
    ("offset-float", 64, 48, [-1, 2, 3, 4], 0.5, [0.5, 2.5, 2.5, 6.5]),
]


@pytest.mark.parametrize("width, height, bbox, off, corners",
                         [c[1:] for c in CORNERS], ids=[c[0] for c in CORNERS])
def test_base_object_corners(offset, width, height, bbox, off, corners):
    offset(off)
    size = j2v.base_dict("a.jpg", width, height)["annotation"]["size"]
    entry = j2v.base_object(size, "cat", bbox)
    assert list(entry) == ["name", "pose", "truncated", "difficult", "bndbox"]
    assert list(entry["bndbox"]) == ["xmin", "ymin", "xmax", "ymax"]
    assert entry == ref_object("cat", corners)
    assert typed(entry["bndbox"].values()) == typed(corners)
    assert typed(corners) == typed(ref_corners(bbox, width, height, off))


def unpack_four(bbox):
    x, y, w, h = bbox


@pytest.mark.parametrize("size, bbox, error, message", [
    ({"width": 9, "height": 9}, [1, 2, 3], ValueError, unpack_four),
    ({"width": 9, "height": 9}, (1, 2, 3, 4, 5), ValueError, unpack_four),
    ({"width": 9, "height": 9}, 5, TypeError, unpack_four),
    ({"width": 9, "height": 9}, [1, "2", 3, 4], TypeError, None),
    ({}, [1, "2", 3, 4], TypeError, None),  # the sums come before the size is read
    ({"height": 9}, [1, 2, 3, 4], KeyError, "'width'"),
    ({"width": 9}, [1, 2, 3, 4], KeyError, "'height'"),
    ({"width": "9", "height": 9}, [1, 2, 3, 4], TypeError, None),
], ids=["three-items", "five-items", "not-iterable", "text-value", "text-value-before-size",
        "no-width", "no-height", "text-width"])
def test_base_object_errors(size, bbox, error, message):
    with pytest.raises(error) as e:
        j2v.base_object(size, "cat", bbox)
    if message is unpack_four:  # the interpreter's own unpacking error
        assert (e.type, str(e.value)) == raised(unpack_four, bbox)
    elif message is not None:
        assert str(e.value) == message


def test_base_object_reads_offset_from_module(offset):
    size = {"width": 64, "height": 48}
    offset(2)
    assert j2v.base_object(size, "x", [1, 1, 1, 1])["bndbox"]["xmin"] == 3
    del j2v.BBOX_OFFSET
    assert raised(j2v.base_object, size, "x", [1, 1, 1, 1]) == raised(eval, "BBOX_OFFSET", {})


# --- the file text

def test_file_text_of_the_examples(coco):
    coco.category(1, "cat")
    coco.category(2, "dog")
    coco.image(1, "a&b.jpg")
    coco.annotation(1, 1, [10, 20, 30, 20])
    coco.image(2)
    coco.annotation(2, 1, [10.5, 20.0, 30.0, 12.5])
    coco.annotation(2, 2, [-3.5, 5.0, 20.0, 10.0])
    coco.convert()
    one = coco.xml(1).read_bytes()
    two = coco.xml(2).read_text()
    assert one == textwrap.dedent("""\
        <annotation>
        \t<filename>a&amp;b.jpg</filename>
        \t<folder>VOCCOCO</folder>
        \t<segmented>0</segmented>
        \t<owner>
        \t\t<name>unknown</name>
        \t</owner>
        \t<source>
        \t\t<database>The COCO 2017 database</database>
        \t\t<annotation>COCO 2017</annotation>
        \t\t<image>unknown</image>
        \t</source>
        \t<size>
        \t\t<width>64</width>
        \t\t<height>48</height>
        \t\t<depth>3</depth>
        \t</size>
        \t<object>
        \t\t<name>cat</name>
        \t\t<pose>Unspecified</pose>
        \t\t<truncated>0</truncated>
        \t\t<difficult>0</difficult>
        \t\t<bndbox>
        \t\t\t<xmin>10</xmin>
        \t\t\t<ymin>20</ymin>
        \t\t\t<xmax>40</xmax>
        \t\t\t<ymax>40</ymax>
        \t\t</bndbox>
        \t</object>
        </annotation>""").encode()
    assert len(one.split(b"\n")) == 30 and len(two.split("\n")) == 42
    assert read_objects(coco.xml(2)) == [("cat", ["10.5", "20.0", "40.5", "32.5"]),
                                         ("dog", ["0", "5.0", "16.5", "15.0"])]


NAMES = ["cat", "a&b<c>d", '"quoted" \'single\'', "]]>", "&amp;", "", " spaced ", "tab\tin",
         "line\nfeed", "\x7f\x85\xa0", "ünïcødé", "日本語", "🐱\U0010fffd", "\ud7ff\ue000\ufffd"]
NUMBERS = [0, -0.0, 1, -7, 12.0, 12.5, 0.1, 1e-7, 1e22, 5e-324, 1.7976931348623157e308,
           math.inf, -math.inf, math.nan, 10 ** 30, -(10 ** 40)]
ODD_VALUES = [True, False, None, ["a", "b"], [], {"#text": "x", "@k": "v"}, {"inner": 1}, 3, 2.5]


def random_text(rng):
    pieces = [chr(rng.randrange(0x20, 0xD800)), chr(rng.randrange(0xE000, 0xFFFE)),
              chr(rng.randrange(0x10000, 0x110000)), rng.choice("&<>\"'\t\n ")]
    return "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 8)))


@pytest.mark.parametrize("odd", [False, True], ids=["texts-and-numbers", "other-json-values"])
def test_file_bytes_equal_unparse_over_generated_documents(coco, tmp_path, odd):
    rng = random.Random(5 if odd else 4)
    names = NAMES + [random_text(rng) for _ in range(30)] + (ODD_VALUES if odd else [])
    for c, name in enumerate(names):
        coco.category(c, name)
    expected = {}
    for i in range(60):
        file_name = "img%d %s.jpg" % (i, rng.choice(["&", "<b>", "é", "\"", "🐱", ""]))
        width = rng.choice([64, 64.0, 10 ** 20, 7.5] + ([True] if odd else []))
        height = rng.choice([48, 48.0, 10 ** 20])
        coco.image(i, file_name, width, height)
        objects = []
        for _ in range(rng.randrange(1, 5)):
            c = rng.randrange(len(names))
            bbox = [rng.choice(NUMBERS + [rng.uniform(-100, 100), rng.randrange(-100, 100)])
                    for _ in range(4)]
            coco.annotation(i, c, bbox)
            objects.append(ref_object(names[c], ref_corners(bbox, width, height)))
        expected[i] = ref_document(file_name, width, height, objects)
    coco.convert()
    for i, document in expected.items():
        assert coco.xml(i).read_bytes() == unparse_bytes(tmp_path, document), i


def test_file_bytes_equal_unparse_under_a_non_utf8_locale(coco, tmp_path, python):
    coco.category(1, "a&b")
    coco.image(1, "x.jpg", 64.0, 48)
    coco.annotation(1, 1, [1.5, -2, 70, 3])
    coco.image(2, "y.jpg")
    coco.category(2, "é")
    coco.annotation(2, 2, [1, 2, 3, 4])
    coco.write()
    code = textwrap.dedent(f"""
        import io, {MODULE} as m
        assert io.TextIOWrapper(io.BytesIO()).encoding == "ANSI_X3.4-1968"
        try:
            m._convert_json_to_voc({str(coco.prefix)!r}, {str(coco.json)!r}, {str(coco.anno)!r},
                                   {str(coco.txt)!r})
        except UnicodeEncodeError:
            print("refused")
    """)
    result = python(code, env={"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused\n"  # as unparse into an ASCII text file does
    document = ref_document("x.jpg", 64.0, 48, [ref_object("a&b", [1.5, 0, 63.0, 1])])
    assert coco.xml(1).read_bytes() == unparse_bytes(tmp_path, document)


# --- the conversion

def test_files_list_and_printed_lines(coco, capsys):
    coco.category(1, "cat")
    coco.image(3)
    coco.image(4, create=False)  # no annotations: neither checked nor written
    (coco.prefix / "sub").mkdir()
    coco.image(5, "sub/../5.jpg")
    for k in range(3):
        coco.annotation(3, 1, [k, 0, 1, 1])
    coco.annotation(5, 1, [1, 1, 1, 1])
    assert coco.convert() is None
    assert capsys.readouterr().out == "Write image sets\nOK\n"
    assert sorted(os.listdir(coco.anno)) == ["000000000003.xml", "000000000005.xml"]
    assert coco.txt.read_text() == "%s/3.jpg %s\n%s/sub/../5.jpg %s" % (
        coco.prefix, coco.xml(3), coco.prefix, coco.xml(5))
    assert [o[1][0] for o in read_objects(coco.xml(3))] == ["0", "1", "2"]


def test_no_annotated_image_gives_an_empty_list(coco, capsys):
    coco.image(1, create=False)
    coco.convert()
    assert coco.anno.is_dir() and os.listdir(coco.anno) == []
    assert coco.txt.read_bytes() == b""
    assert capsys.readouterr().out == "Write image sets\nOK\n"


@pytest.mark.parametrize("image_id, file_name", [
    (42, "000000000042.xml"),
    (1234567890123, "1234567890123.xml"),
    ("abc", "000000000abc.xml"),
    (-5, "-00000000005.xml"),  # str.zfill keeps the sign in front of the zeros
    ("+7", "+00000000007.xml"),
    (1.5, "0000000001.5.xml"),
], ids=["int", "13-digits", "text", "negative", "plus-sign", "float"])
def test_annotation_file_names(coco, image_id, file_name):
    coco.category(1, "cat")
    coco.image(image_id, "img.jpg")
    coco.annotation(image_id, 1, [1, 1, 1, 1])
    coco.convert()
    assert os.listdir(coco.anno) == [file_name] == [str(image_id).zfill(12) + ".xml"]
    assert coco.lines() == ["%s/img.jpg %s/%s" % (coco.prefix, coco.anno, file_name)]


def test_equal_ids_first_place_last_value(coco):
    coco.category(3, "old")
    coco.category(1, "cat")
    coco.category(3.0, "new")
    coco.image(7, "first.jpg", 10, 10)
    coco.image(8)
    coco.image(7.0, "second.jpg", 640, 480)
    coco.annotation(8, 1, [1, 1, 1, 1])
    coco.annotation(7, 3, [100, 100, 10, 10])
    coco.annotation(7.0, True, [1, 1, 1, 1])  # 1.0 == True == 1
    coco.convert()
    assert coco.lines() == ["%s/second.jpg %s" % (coco.prefix, coco.xml(7)),
                            "%s/8.jpg %s" % (coco.prefix, coco.xml(8))]
    root = ET.parse(coco.xml(7)).getroot()
    assert root.find("filename").text == "second.jpg"
    assert root.find("size/width").text == "640"
    assert read_objects(coco.xml(7)) == [("new", ["100", "100", "110", "110"]),
                                         ("cat", ["1", "1", "2", "2"])]


def test_paths_join_as_components(coco, tmp_path, monkeypatch):
    coco.category(1, "cat")
    absolute = tmp_path / "elsewhere.jpg"
    absolute.write_bytes(b"")
    coco.image(1, str(absolute))
    coco.image(2)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.annotation(2, 1, [1, 1, 1, 1])
    coco.convert(prefix=str(coco.prefix) + "/")
    assert coco.lines() == ["%s %s" % (absolute, coco.xml(1)), "%s/2.jpg %s" % (coco.prefix, coco.xml(2))]
    monkeypatch.chdir(coco.prefix)
    coco.convert(prefix="")
    assert coco.lines()[1] == "2.jpg %s" % coco.xml(2)


def test_path_like_arguments(coco):
    coco.category(1, "cat")
    coco.image(1)
    coco.annotation(1, 1, [1, 2, 3, 4])
    coco.write()
    j2v._convert_json_to_voc(coco.prefix, coco.json, coco.anno, coco.txt)
    assert coco.lines() == ["%s/1.jpg %s" % (coco.prefix, coco.xml(1))]
    assert read_objects(coco.xml(1)) == [("cat", ["1", "2", "4", "6"])]


def test_offset_assigned_by_the_host_moves_every_corner(coco, offset):
    coco.category(1, "cat")
    coco.image(1)
    coco.annotation(1, 1, [60, 40, 5, 10])
    offset(1)
    coco.convert()
    assert read_objects(coco.xml(1)) == [("cat", ["61", "41", "64", "48"])]


def test_second_call_replaces_and_leaves_stale_files(coco):
    coco.category(1, "cat")
    coco.image(1)
    coco.image(2)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.annotation(2, 1, [1, 1, 1, 1])
    coco.convert()
    coco.annotations[1]["bbox"] = [5, 5, 5, 5]
    del coco.annotations[0]
    coco.convert()
    assert coco.lines() == ["%s/2.jpg %s" % (coco.prefix, coco.xml(2))]
    assert read_objects(coco.xml(2)) == [("cat", ["5", "5", "10", "10"])]
    assert coco.xml(1).exists()


# (mutation of a valid file, exception, its argument)
READ_FAILURES = [
    ("no-categories", lambda d: d.pop("categories"), KeyError, "categories"),
    ("no-images", lambda d: (d.pop("images"), d.pop("annotations")), KeyError, "images"),
    ("no-annotations", lambda d: d.pop("annotations"), KeyError, "annotations"),
    ("category-without-name", lambda d: d["categories"][0].pop("name"), KeyError, "name"),
    ("image-without-file-name-or-width",
     lambda d: (d["images"][1].pop("width"), d["images"][1].pop("file_name")), KeyError, "file_name"),
    ("image-without-id", lambda d: d["images"][0].pop("id"), KeyError, "id"),
    ("unknown-image", lambda d: d["annotations"][1].update(image_id=9, category_id=9), KeyError, 9),
    ("text-id-for-number", lambda d: d["annotations"][1].update(image_id="1"), KeyError, "1"),
    ("unknown-category", lambda d: d["annotations"][1].update(category_id=9), KeyError, 9),
    ("annotation-without-bbox", lambda d: d["annotations"][1].pop("bbox"), KeyError, "bbox"),
    ("bbox-of-three", lambda d: d["annotations"][1].update(bbox=[1, 2, 3]), ValueError, None),
    ("images-not-a-list", lambda d: d.update(images=5), TypeError, None),
]


@pytest.mark.parametrize("mutate, error, arg", [f[1:] for f in READ_FAILURES],
                         ids=[f[0] for f in READ_FAILURES])
def test_read_failures_write_nothing(coco, capsys, mutate, error, arg):
    coco.category(1, "cat")
    coco.image(1)
    coco.image(2)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.annotation(2, 1, [1, 1, 1, 1])
    document = {"categories": coco.categories, "images": coco.images,
                "annotations": coco.annotations}
    mutate(document)
    coco.write(document)
    with pytest.raises(error) as e:
        coco.convert(write=False)
    if arg is not None:
        assert e.value.args == (arg,)
    assert coco.anno.is_dir() and os.listdir(coco.anno) == []
    assert not coco.txt.exists() and capsys.readouterr().out == ""


@pytest.mark.parametrize("content, error", [(None, FileNotFoundError), ("{nope", ValueError)],
                         ids=["missing", "not-json"])
def test_unreadable_json_comes_before_the_directory(coco, content, error):
    if content is not None:
        coco.json.write_text(content)
    with pytest.raises(error):
        coco.convert(write=False)
    assert not coco.anno.parent.exists()


def test_output_directory_that_cannot_be_made(coco, capsys):
    coco.anno.parent.mkdir()
    coco.anno.write_text("a plain file")
    coco.image(1)
    coco.convert()  # nothing to write: no complaint
    assert coco.txt.read_text() == "" and capsys.readouterr().out == "Write image sets\nOK\n"
    coco.category(1, "cat")
    coco.annotation(1, 1, [1, 1, 1, 1])
    with pytest.raises(NotADirectoryError) as e:
        coco.convert()
    assert e.value.filename == str(coco.xml(1))


def test_missing_image_stops_before_its_file_and_the_list(coco, capsys):
    coco.category(1, "cat")
    for i in (1, 2, 3):
        coco.image(i, create=(i != 2))
        coco.annotation(i, 1, [1, 1, 1, 1])
    coco.txt.parent.mkdir(parents=True)
    coco.txt.write_text("earlier list")
    (coco.prefix / "2.jpg").mkdir()  # a directory is no image file
    with pytest.raises(AssertionError) as e:
        coco.convert()
    assert str(e.value) == "image path %s/2.jpgis not exist" % coco.prefix
    assert os.listdir(coco.anno) == ["000000000001.xml"]
    assert coco.txt.read_text() == "earlier list" and capsys.readouterr().out == ""


@pytest.mark.parametrize("make, passes", [
    (lambda p, t: os.symlink(t / "real.jpg", p), True),
    (lambda p, t: os.symlink(t / "gone.jpg", p), False),
    (lambda p, t: os.mkdir(p), False),
    (lambda p, t: None, False),
], ids=["symlink-to-file", "dangling-symlink", "directory", "missing"])
def test_image_must_be_a_regular_file(coco, tmp_path, make, passes):
    (tmp_path / "real.jpg").write_bytes(b"")
    coco.category(1, "cat")
    coco.image(1, create=False)
    coco.annotation(1, 1, [1, 1, 1, 1])
    make(coco.prefix / "1.jpg", tmp_path)
    if passes:
        coco.convert()
        assert coco.lines() == ["%s/1.jpg %s" % (coco.prefix, coco.xml(1))]
    else:
        with pytest.raises(AssertionError, match="1.jpgis not exist"):
            coco.convert()


def test_image_check_skipped_when_optimised(coco, python):
    coco.category(1, "cat")
    coco.image(1, create=False)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.write()
    code = textwrap.dedent(f"""
        import {MODULE} as m
        m._convert_json_to_voc({str(coco.prefix)!r}, {str(coco.json)!r}, {str(coco.anno)!r},
                               {str(coco.txt)!r})
    """)
    result = python(code, "-O")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "Write image sets\nOK\n"
    assert coco.lines() == ["%s/1.jpg %s" % (coco.prefix, coco.xml(1))]
    result = python(code)
    assert "AssertionError: image path %s/1.jpgis not exist" % coco.prefix in result.stderr


# --- refused before any file is written

def refused(coco, capsys, match):
    with pytest.raises(ValueError, match=match) as e:
        coco.convert()
    assert not coco.anno.exists() or os.listdir(coco.anno) == []
    assert not coco.txt.exists() and capsys.readouterr().out == ""
    return str(e.value)


@pytest.mark.parametrize("image_id", ["../../x", "/etc/cron.d/x", "a/b", "nul\0"],
                         ids=["parent", "absolute", "subdirectory", "nul"])
def test_ids_that_would_leave_the_directory(coco, capsys, image_id):
    coco.category(1, "cat")
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])  # a safe image first: still nothing written
    coco.image(image_id, "x.jpg")
    coco.annotation(image_id, 1, [1, 1, 1, 1])
    message = refused(coco, capsys, "not a plain file name")
    assert repr(image_id) in message


def test_unsafe_id_without_annotations_is_harmless(coco):
    coco.category(1, "cat")
    coco.image("../x", create=False)
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.convert()
    assert os.listdir(coco.anno) == ["000000000001.xml"]


@pytest.mark.parametrize("first, second", [(42, "42"), ("42", "000000000042"), (-5, "-05")],
                         ids=["int-and-text", "text-and-padded", "signed"])
def test_ids_sharing_a_file_name(coco, capsys, first, second):
    coco.category(1, "cat")
    for image_id in (first, 7, second):
        coco.image(image_id, "img.jpg")
        coco.annotation(image_id, 1, [1, 1, 1, 1])
    message = refused(coco, capsys, "give the same annotation file name")
    assert repr(first) in message and repr(second) in message


@pytest.mark.parametrize("where, value", [
    ("object name", "\x01"), ("object name", "vertical\x0btab"), ("object name", "cr\r"),
    ("object name", "lone \ud800"), ("object name", "\ufffe"), ("object name", ["ok", "\x1f"]),
    ("file name", "bell\x07.jpg"), ("file name", "cr\r.jpg"),
], ids=["soh", "vertical-tab", "carriage-return", "lone-surrogate", "non-character",
        "inside-a-list", "file-name-control", "file-name-carriage-return"])
def test_values_xml_cannot_carry(coco, capsys, where, value):
    coco.category(1, "cat")
    coco.category(2, value if where == "object name" else "dog")
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])
    file_name = value if where == "file name" else None
    coco.image("id-2", file_name, create=False)
    coco.annotation("id-2", 2, [1, 1, 1, 1])
    message = refused(coco, capsys, where)
    assert "image id 'id-2'" in message


def test_accepted_names_read_back_unchanged(coco):
    names = [n for n in NAMES if n.strip() == n and n] + ["tab\tin", "line\nfeed"]
    for c, name in enumerate(names):
        coco.category(c, name)
        coco.image(c, "%d.jpg" % c)
        coco.annotation(c, c, [1, 1, 1, 1])
    coco.convert()
    assert [read_objects(coco.xml(c))[0][0] for c in range(len(names))] == names


@pytest.mark.parametrize("image_id, file_name, match", [
    ("a\nb", None, "whitespace or a line break"),
    ("a\rb", None, "whitespace or a line break"),
    ("a b", None, "whitespace or a line break"),
    ("tab\tid", None, "whitespace or a line break"),
    ("para\u2029graph", None, "whitespace or a line break"),
    ("lone\udcff", "x.jpg", "encoding cannot represent"),
    ("lone\ud800", "x.jpg", "encoding cannot represent"),
    ("id-2", "two\nlines.jpg", "holds a line break"),
], ids=["line-feed", "carriage-return", "space", "tab", "paragraph-separator",
        "escaped-surrogate", "lone-surrogate", "file-name-line-feed"])
def test_ids_and_file_names_that_would_break_the_list(coco, capsys, image_id, file_name, match):
    coco.txt.parent.mkdir(parents=True)
    coco.txt.write_text("earlier list")
    coco.category(1, "cat")
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.image(image_id, file_name or "x.jpg")
    coco.annotation(image_id, 1, [1, 1, 1, 1])
    with pytest.raises(ValueError, match=match) as e:
        coco.convert()
    assert repr(image_id) in str(e.value)
    assert os.listdir(coco.anno) == [] and capsys.readouterr().out == ""
    assert coco.txt.read_text() == "earlier list"


def test_space_in_a_file_name_stays(coco):
    coco.category(1, "cat")
    coco.image(1, "with space.jpg")
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.convert()
    assert coco.lines() == ["%s/with space.jpg %s" % (coco.prefix, coco.xml(1))]


@pytest.mark.parametrize("where, name", [
    ("object name", {"x></name></object><object><name>dog</name><bndbox><xmin>0": "1"}),
    ("object name", {"a b": "1"}),
    ("object name", {"@attr": "1"}),
    ("object name", {"#text": "1"}),
    ("object name", {"ok": {"inner<": "1"}}),
    ("object name", [{"1st": "x"}]),
    ("object name", {"p:q": "1"}),
    ("file name", {"x/": "y"}),
], ids=["markup", "space", "attribute-key", "text-key", "nested", "in-a-list", "unbound-prefix",
        "file-name"])
def test_mapping_keys_that_are_no_element_names(coco, capsys, where, name):
    coco.category(1, "cat")
    coco.category(2, name if where == "object name" else "dog")
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.image("id-2", name if where == "file name" else None, create=False)
    coco.annotation("id-2", 2, [1, 1, 1, 1])
    message = refused(coco, capsys, "which is not an XML element name")
    assert where in message and "image id 'id-2'" in message


def test_names_given_as_mappings_with_element_keys(coco):
    coco.category(1, {"label": "cat", "größe": {"x.y-z": "3"}})
    coco.image(1)
    coco.annotation(1, 1, [1, 1, 1, 1])
    coco.convert()
    document = xmltodict.parse(coco.xml(1).read_text())
    assert document["annotation"]["object"]["name"] == {"label": "cat", "größe": {"x.y-z": "3"}}
    assert read_objects(coco.xml(1))[0][0].strip() == ""
