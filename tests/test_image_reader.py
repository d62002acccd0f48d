"""PicReader and PicRecord: list rules, targets, the image cache, items."""

import os
import pickle
import posixpath
import random
import re
import types

import numpy as np
import pytest
import torch
from PIL import Image

import tarquel.morvane.readers.image_feeder as feeder
from image_feeder_data import Dataset, write_image, write_text

SINGLE = {"train_type": "single_label"}


def reader(list_file, root=None, conf=None, **kwargs):
    return feeder.PicReader(root, str(list_file), conf=SINGLE if conf is None else conf, **kwargs)


def records(r):
    return [(p.sub_path, p.label) for p in r.pic_list]


def python_records(text, delimiter=" ", multi=False):
    """The plain-Python reading of a list, for comparison."""
    out = []
    for line in text.splitlines():
        fields = re.split(delimiter, line)
        assert len(fields) == 2, "length of record is not 2!"
        path = fields[0]
        if os.path.splitext(path)[1] == "":
            path += ".jpg"
        out.append((path, fields[1] if multi else fields[1].split(",")[0]))
    return out


@pytest.mark.parametrize("text, delimiter, conf, expected", [
    ("a/1.png 3\na/2 5\n", " ", SINGLE, [("a/1.png", "3"), ("a/2.jpg", "5")]),
    ("d.x/img 1\nd/.hidden 2\nd/name. 3\nd/..x 4\n.a.b 5\n", " ", SINGLE,
     [("d.x/img.jpg", "1"), ("d/.hidden.jpg", "2"), ("d/name.", "3"), ("d/..x.jpg", "4"),
      (".a.b", "5")]),
    ("a 3,7\n", " ", SINGLE, [("a.jpg", "3")]),
    ("a\t1,3\nb\t1, 3\n", "\t", {"train_type": "multi_labels", "class_num": 5},
     [("a.jpg", "1,3"), ("b.jpg", "1, 3")]),
    ("a.png,1\nb.png;2\n", "[,;]", SINGLE, [("a.png", "1"), ("b.png", "2")]),
    ("a.png|1\n", r"\|", SINGLE, [("a.png", "1")]),
    ("a.png   1\n", " +", SINGLE, [("a.png", "1")]),
    ("a.png\t1\n", "\t", SINGLE, [("a.png", "1")]),
    ("a.png::1\n", "::", SINGLE, [("a.png", "1")]),
    ("x 1\x0by 2\x0cz 3\x1cu 4\x1dv 5\x1ew 6\x85s 7\u2028t 8\u2029q 9\r\nr 10\rp 11", " ", SINGLE,
     [(c + ".jpg", str(i + 1)) for i, c in enumerate("xyzuvwstqrp")]),
    ("", " ", SINGLE, []),
], ids=["default", "extension-rule", "single-cut", "multi-whole", "class-pattern",
        "escaped-bar", "repeat-pattern", "tab", "two-chars", "splitlines", "empty-file"])
def test_list_lines(tmp_path, capsys, text, delimiter, conf, expected):
    path = write_text(tmp_path / "list.txt", text)
    r = reader(path, conf=conf, delimiter=delimiter)
    assert records(r) == expected
    assert records(r) == python_records(text, delimiter, conf.get("train_type") == "multi_labels")
    assert len(r) == len(expected)
    assert capsys.readouterr().out == "PicReader:: found %d picture in `%s'\n" % (len(expected), path)


@pytest.mark.parametrize("text, delimiter", [
    ("a b.jpg 1\n", " "),      # a space in the path
    ("a.jpg 1 \n", " "),       # trailing separator
    ("a.jpg 1\n\nb.jpg 2\n", " "),   # empty line
    ("a.jpg 1\n\n", " "),      # extra line end at the end
    ("a.jpg 1\n", "."),        # "." matches any character
    ("a.jpg|1\n", "|"),        # "|" matches the empty string everywhere
    ("a.jpg1\n", " "),
], ids=["space-in-path", "trailing-space", "empty-line", "extra-line-end", "dot-pattern",
        "bar-pattern", "no-separator"])
def test_bad_lines_fail_after_count_line(tmp_path, capsys, text, delimiter):
    path = write_text(tmp_path / "list.txt", text)
    with pytest.raises(AssertionError, match="^length of record is not 2!$"):
        reader(path, delimiter=delimiter)
    count = len(text.splitlines())
    assert capsys.readouterr().out == "PicReader:: found %d picture in `%s'\n" % (count, path)


def test_native_parsing_matches_python_on_random_lines(tmp_path, capsys):
    rng = random.Random(7)
    alphabet = "ab./, :\t|x.y"
    lines = []
    for _ in range(3000):
        path = "".join(rng.choice(alphabet.replace(" ", "")) for _ in range(rng.randint(0, 8)))
        label = "".join(rng.choice("12,3 ") for _ in range(rng.randint(0, 5)))
        lines.append(path + " " + label if rng.random() < 0.9 else path)
    good = [l for l in lines if len(l.split(" ")) == 2]
    text = "\n".join(good)
    path = write_text(tmp_path / "list.txt", text)
    for conf in (SINGLE, {"train_type": "multi_labels"}):
        multi = conf["train_type"] == "multi_labels"
        assert records(reader(path, conf=conf)) == python_records(text, " ", multi)


def test_library_functions_looked_up_at_each_call(tmp_path, monkeypatch, capsys):
    path = write_text(tmp_path / "list.txt", "a 1\nb.png 2\n")
    calls = []
    real_splitext = posixpath.splitext

    def split(pattern, line):
        calls.append(("split", pattern, line))
        return re.split(pattern, line)

    def splitext(p):
        calls.append(("splitext", p))
        return real_splitext(p)

    monkeypatch.setattr(feeder, "re", types.SimpleNamespace(split=split))
    assert records(reader(path)) == [("a.jpg", "1"), ("b.png", "2")]
    monkeypatch.undo()
    monkeypatch.setattr(feeder.os.path, "splitext", splitext)
    reader(path)
    assert calls == [("split", " ", "a 1"), ("split", " ", "b.png 2"),
                     ("splitext", "a"), ("splitext", "b.png")]


def test_rebound_record_class_is_used(tmp_path, monkeypatch, capsys):
    path = write_text(tmp_path / "list.txt", "a 1\n")

    class Other(feeder.PicRecord):
        pass

    monkeypatch.setattr(feeder, "PicRecord", Other)
    assert type(reader(path).pic_list[0]) is Other


def test_missing_conf_fails_before_the_list_is_read(tmp_path, capsys):
    with pytest.raises(KeyError, match="conf"):
        feeder.PicReader(None, str(tmp_path / "missing.txt"))
    with pytest.raises(FileNotFoundError):
        reader(tmp_path / "missing.txt")
    assert capsys.readouterr().out == ""


def test_record_and_reader_shape(tmp_path, capsys):
    row = ["a/b.jpg", "2"]
    rec = feeder.PicRecord(row)
    assert rec._data is row and (rec.sub_path, rec.label) == ("a/b.jpg", "2")
    with pytest.raises(AttributeError):
        rec.sub_path = "x"
    assert type(rec).__mro__ == (feeder.PicRecord, object)
    assert issubclass(feeder.PicReader, torch.utils.data.Dataset)
    r = reader(write_text(tmp_path / "list.txt", "a 1\n"), transform=str)
    assert list(vars(r)) == ["root_path", "list_file", "transform", "meta", "class_to_id_dict",
                             "train_type", "class_num", "pic_list", "cache_img", "cache_img_buff"]
    assert (r.train_type, r.class_num, r.cache_img, r.cache_img_buff) == ("single_label", 0,
                                                                          False, {})
    assert type(r.pic_list[0]) is feeder.PicRecord and vars(r.pic_list[0]) == {"_data": ["a.jpg", "1"]}


@pytest.fixture
def data(tmp_path):
    d = Dataset(tmp_path)
    d.images(["x/1.jpg", "x/2.jpg", "x/3.png"])
    return d


@pytest.mark.parametrize("labels, conf, class_map, expected", [
    (["3"], SINGLE, None, [3]),
    (["3,7"], SINGLE, None, [3]),
    (["dog", "cat"], SINGLE, {"cat": 0, "dog": 1}, [1, 0]),
    (["1"], SINGLE, {}, [1]),
    (["1,3", "1, 3"], {"train_type": "multi_labels", "class_num": 5}, {"x": 9},
     [[0, 1, 0, 1, 0], [0, 1, 0, 1, 0]]),
], ids=["int", "first-of-several", "class-map", "empty-map", "multi"])
def test_targets(data, capsys, labels, conf, class_map, expected):
    names = ["x/1.jpg", "x/2.jpg"][:len(labels)]
    lst = data.list_file(["%s\t%s" % (n, l) for n, l in zip(names, labels)])
    r = reader(lst, root=str(data.root), conf=conf, class_to_id_dict=class_map,
               transform=lambda im: im.size, delimiter="\t")
    for i, want in enumerate(expected):
        image, target = r[i]
        assert image == (12, 10)
        if isinstance(want, list):
            assert target.dtype == np.float64 and target.tolist() == want
        else:
            assert type(target) is int and target == want


def test_multi_label_single_class_is_zero_dimensional(data, capsys):
    lst = data.list_file(["x/1.jpg 0"])
    _, target = reader(lst, root=str(data.root), conf={"train_type": "multi_labels",
                                                       "class_num": 1}, transform=id)[0]
    assert target.shape == () and target == 1.0


@pytest.mark.parametrize("label, conf, class_map, error", [
    ("1", SINGLE, {"cat": 0, "dog": 1}, KeyError),
    ("x", SINGLE, None, ValueError),
    ("1,x", {"train_type": "multi_labels", "class_num": 5}, None, ValueError),
    ("5", {"train_type": "multi_labels", "class_num": 5}, None, IndexError),
    # NumPy would count -1 from the end and mark the last class.
    ("-1", {"train_type": "multi_labels", "class_num": 5}, None, IndexError),
    ("0", {"train_type": "multi_labels"}, None, IndexError),
    ("0", {"train_type": "other"}, None, ValueError),
], ids=["name-not-in-map", "not-int", "multi-not-int", "multi-too-big", "multi-negative",
        "multi-default-class-num", "unknown-train-type"])
def test_target_errors(data, capsys, label, conf, class_map, error):
    lst = data.list_file(["x/1.jpg " + label])
    r = reader(lst, root=str(data.root), conf=conf, class_to_id_dict=class_map, transform=id)
    with pytest.raises(error):
        r[0]


def test_negative_multi_label_message_matches_numpy(data, capsys):
    lst = data.list_file(["x/1.jpg 1,-2"])
    r = reader(lst, root=str(data.root), conf={"train_type": "multi_labels", "class_num": 5},
               transform=id)
    with pytest.raises(IndexError) as ours:
        r[0]
    with pytest.raises(IndexError) as numpy:
        np.zeros((1, 5))[0, 5] = 1
    assert str(ours.value) == str(numpy.value).replace("5", "-2", 1)


def test_meta_paths_and_image_root(data, monkeypatch, capsys):
    absolute = write_image(data.root / "elsewhere" / "4.jpg", size=(7, 5))
    lst = data.list_file(["x/1 0", "x/3.png 1", absolute + " 2"])
    r = reader(lst, root=str(data.root), meta=True, transform=lambda im: (im.mode, im.size))
    assert r[0] == (("RGB", (12, 10)), 0, "x/1.jpg")
    assert r[-2] == (("RGB", (12, 10)), 1, "x/3.png")
    assert r[2] == (("RGB", (7, 5)), 2, absolute)
    assert r.set_meta(False) is None
    assert r[0] == (("RGB", (12, 10)), 0)
    with pytest.raises(IndexError):
        r[3]
    with pytest.raises(FileNotFoundError):
        reader(lst, transform=id)[0]   # no root: the listed path as it stands
    monkeypatch.chdir(str(data.root))
    assert reader(lst, root="", transform=lambda im: im.size)[0] == ((12, 10), 0)


def test_transform_is_called_unconditionally(data, capsys):
    r = reader(data.list_file(["x/1.jpg 0"]), root=str(data.root))
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        r[0]


def test_epoch_and_policy_go_to_the_transform(data, capsys):
    lst = data.list_file(["x/1.jpg 0"])
    calls = []
    transform = types.SimpleNamespace(set_epoch=lambda e: calls.append(("epoch", e)),
                                      reset_policy=lambda p: calls.append(("policy", p)))
    r = reader(lst, root=str(data.root), transform=transform)
    assert r.set_epoch(3) is None and r.reset_policy([0.1]) is None
    assert calls == [("epoch", 3), ("policy", [0.1])]
    bare = reader(lst)
    assert bare.reset_policy([0.1]) is None
    with pytest.raises(AttributeError):
        bare.set_epoch(1)
    with pytest.raises(AttributeError):
        reader(lst, transform=id).reset_policy([0.1])


# ---- the image cache -------------------------------------------------------------------

def test_cache_holds_square_images_shared_by_every_read(data, capsys):
    lst = data.list_file(["x/1.jpg 0", "x/3.png 1"])
    r = reader(lst, root=str(data.root), cache_img=True, scale_size=8, transform=lambda im: im)
    paths = [os.path.join(str(data.root), p) for p in ("x/1.jpg", "x/3.png")]
    assert list(r.cache_img_buff) == paths
    assert all(im.size == (8, 8) and im.mode == "RGB" for im in r.cache_img_buff.values())
    assert r[0][0] is r[0][0] is r.cache_img_buff[paths[0]]
    assert r._load_image(paths[1]) is r.cache_img_buff[paths[1]]
    assert capsys.readouterr().out == "PicReader:: found 2 picture in `%s'\n" % lst
    assert reader(lst, root=str(data.root), cache_img=True, transform=id).cache_img_buff[
        paths[0]].size == (256, 256)


def test_cache_falls_back_on_opencv_then_skips(data, monkeypatch, capsys):
    import cv2
    read = []
    real_imread = cv2.imread
    monkeypatch.setattr(cv2, "imread", lambda *a: read.append(a) or real_imread(*a))
    pam = str(data.root / "x" / "4.pam")
    cv2.imwrite(pam, np.full((6, 9, 3), (10, 20, 30), np.uint8))
    with pytest.raises(Exception):
        Image.open(pam)          # Pillow has no reader for this format
    write_text(data.root / "x" / "5.jpg", "not an image")
    lst = data.list_file(["x/4.pam 0", "x/5.jpg 1", "x/1.jpg 2"])
    r = reader(lst, root=str(data.root), cache_img=True, scale_size=4, transform=lambda im: im)
    p4, p5 = (os.path.join(str(data.root), "x", n) for n in ("4.pam", "5.jpg"))
    out = capsys.readouterr().out.splitlines()
    assert out[1:] == ["img_path:%s can not by PILloaded" % p4,
                       "img_path:%s can not by PILloaded" % p5,
                       "img_path:%s can not by cv2 loaded" % p5]
    assert list(r.cache_img_buff) == [p4, os.path.join(str(data.root), "x", "1.jpg")]
    assert read == [(p4, cv2.IMREAD_COLOR), (p5, cv2.IMREAD_COLOR)]
    cached = r[0][0]
    assert cached.size == (4, 4) and np.asarray(cached)[0, 0].tolist() == [30, 20, 10]
    with pytest.raises(Image.UnidentifiedImageError):
        r[1]


def test_cache_lets_an_interrupt_through(data, monkeypatch, capsys):
    lst = data.list_file(["x/1.jpg 0"])

    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(feeder, "Image", types.SimpleNamespace(open=interrupted))
    with pytest.raises(KeyboardInterrupt):
        reader(lst, root=str(data.root), cache_img=True)


def test_cache_skips_a_decompression_bomb_without_opencv(data, monkeypatch, capsys):
    lst = data.list_file(["x/1.jpg 0"])
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 20)   # 120 pixels > 2 x 20
    r = reader(lst, root=str(data.root), cache_img=True, transform=id)
    path = os.path.join(str(data.root), "x", "1.jpg")
    assert capsys.readouterr().out.splitlines()[1:] == ["img_path:%s can not by PILloaded" % path]
    assert r.cache_img_buff == {}
    with pytest.raises(Image.DecompressionBombError):
        r[0]


def test_cache_skips_a_path_holding_nul_without_opencv(data, monkeypatch, capsys):
    # OpenCV would cut the path at the NUL and serve the pixels of x/1.jpg.
    import cv2
    read = []
    monkeypatch.setattr(cv2, "imread", lambda *a: read.append(a) or None)
    lst = data.list_file(["x/1.jpg\0/secret/listed.png 0", "x/3.png 1"])
    r = reader(lst, root=str(data.root), cache_img=True, transform=id)
    path = os.path.join(str(data.root), "x/1.jpg\0/secret/listed.png")
    assert capsys.readouterr().out.splitlines()[1:] == ["img_path:%s can not by PILloaded" % path]
    assert list(r.cache_img_buff) == [os.path.join(str(data.root), "x", "3.png")] and read == []
    with pytest.raises(ValueError, match="null"):
        r[0]


def test_truncated_images_are_read(data, capsys):
    whole_path = write_image(data.root / "x" / "big.jpg", size=(64, 48))
    with open(whole_path, "rb") as f:
        whole = f.read()
    (data.root / "x" / "cut.jpg").write_bytes(whole[:len(whole) - len(whole) // 4])
    r = reader(data.list_file(["x/cut.jpg 0"]), root=str(data.root), transform=lambda im: im.size)
    assert r[0] == ((64, 48), 0)


def test_readers_pickle(data, capsys):
    lst = data.list_file(["x/1.jpg 0", "x/2.jpg 1"])
    r = reader(lst, root=str(data.root), cache_img=True, scale_size=4, transform=str.upper,
               conf={"train_type": "multi_labels", "class_num": 2})
    back = pickle.loads(pickle.dumps(r))
    assert type(back) is feeder.PicReader and records(back) == records(r)
    assert back.cache_img_buff.keys() == r.cache_img_buff.keys()
    assert [np.asarray(im).tolist() for im in back.cache_img_buff.values()] == [
        np.asarray(im).tolist() for im in r.cache_img_buff.values()]
    rec = pickle.loads(pickle.dumps(r.pic_list[1]))
    assert type(rec) is feeder.PicRecord and rec._data == ["x/2.jpg", "1"]


@pytest.mark.parametrize("text", ["a 1\nb 2\n", "a 1\nb 2 3\n", "a 1\nb|2\nc 3\n"],
                         ids=["native-lines", "bad-line", "library-line"])
@pytest.mark.parametrize("enabled", [True, False], ids=["gc-on", "gc-off"])
def test_collector_state_is_kept(tmp_path, capsys, text, enabled):
    import gc
    path = write_text(tmp_path / "list.txt", text)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            reader(path, delimiter=" " if "|" not in text else "[ |]")
        except AssertionError:
            pass
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
