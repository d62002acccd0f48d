"""label_corpus: the classification converter end to end on small lists in
tmp_path, and what is written and changed when each error strikes."""

import os

import numpy as np
import pytest

import tarquel.morvane.data.label_corpus as lc
import tarquel.morvane.data.sample as sample

INF = float("inf")
DEFAULT_POLICY = {"type": "stratify_sample", "sample_ratio": 1, "mode": "static",
                  "sample_min_num": -1, "sample_max_num": INF, "sample_nmu_each_class": INF}


@pytest.fixture
def corpus(tmp_path):
    """User lists (comma-separated), a workspace and a data section."""
    users = tmp_path / "user"
    users.mkdir()
    (users / "train.txt").write_text(
        "img/a,0\nimg/b.png,1\nimg/with space,2\n  img/c,0\r\nimg/d.jpeg,1,2,3\n")
    (users / "val.txt").write_text("img/e,0\nimg/f.png,1\n")
    workspace = tmp_path / "ws"
    workspace.mkdir()
    data_config = {
        "train_ann_file": str(users / "train.txt"), "val_ann_file": str(users / "val.txt"),
        "train_img_prefix": "prefix/train", "val_img_prefix": "prefix/val",
        "label_list": "labels.txt", "anno_type": "txt", "delimiter": ",",
        "classifier_type": "single_label", "sample": None, "other": [1],
    }
    return workspace, data_config


def written(workspace):
    return {name: (workspace / name).read_bytes() for name in sorted(os.listdir(workspace))}


def test_unsampled_lists_and_the_rewritten_section(corpus, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    workspace, data_config = corpus
    before = dict(data_config)
    result = lc.label_corpus_converter(workspace=str(workspace), data_config=data_config)
    assert result is data_config
    assert written(workspace) == {
        "sample_train.txt": b'img/a.jpg 0\nimg/b.png 1\n"img/with space.jpg" 2\nimg/c.jpg 0\n'
                            b'img/d.jpeg 1,2,3\n',
        "sample_val.txt": b"img/e 0\nimg/f.png 1\n",
    }
    assert capsys.readouterr().out == "train_total_images:5\n"
    assert data_config == dict(
        before, train_total_images=5, delimiter=" ",
        train_ann_file=os.path.join(str(workspace), "sample_train.txt"),
        val_ann_file=os.path.join(str(workspace), "sample_val.txt"),
        label_list=str(tmp_path / "labels.txt"), train_img_prefix=str(tmp_path / "prefix/train"),
        val_img_prefix=str(tmp_path / "prefix/val"))
    assert list(data_config)[-1] == "train_total_images" and data_config["other"] is before["other"]


def test_relative_workspace_and_the_default_policy(corpus, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    workspace, data_config = corpus
    data_config["sample"] = dict(DEFAULT_POLICY)
    lc.label_corpus_converter("ws", data_config)
    assert data_config["train_ann_file"] == "ws/sample_train.txt"
    assert data_config["val_ann_file"] == "ws/sample_val.txt"
    assert os.path.isabs(data_config["label_list"]) and data_config["train_total_images"] == 5
    assert len((workspace / "sample_val.txt").read_text().splitlines()) == 2


def test_stratified_draws_are_those_of_stratify_sample(tmp_path):
    lines = ["p/%s_%d %s" % (c, i, c) for i in range(20) for c in "xyz"]
    (tmp_path / "train.txt").write_text("\n".join(lines) + "\n")
    (tmp_path / "val.txt").write_text("\n".join(lines[:30]) + "\n")
    policy = dict(DEFAULT_POLICY, sample_ratio=0, sample_nmu_each_class=4)
    data_config = {"train_ann_file": str(tmp_path / "train.txt"), "val_ann_file": str(tmp_path / "val.txt"),
                   "delimiter": " ", "anno_type": "txt", "sample": policy,
                   "classifier_type": "single_label", "label_list": "l",
                   "train_img_prefix": "t", "val_img_prefix": "v"}
    np.random.seed(5)
    lc.label_corpus_converter(str(tmp_path), data_config)
    np.random.seed(5)
    draws = []
    for name, suffix in (("train.txt", ".jpg"), ("val.txt", "")):
        frame = sample._parse_csv(str(tmp_path / name), " ", img_suffix=suffix)
        draw = sample.stratify_sample(frame, 0, -1, INF, 4, "single_label")
        draws.append("".join("%s %s\n" % tuple(row) for row in draw.values.tolist()))
    assert (tmp_path / "sample_train.txt").read_text() == draws[0]
    assert (tmp_path / "sample_val.txt").read_text() == draws[1]
    assert data_config["train_total_images"] == 12 == len(draws[0].splitlines())


def test_sample_data_hands_the_policy_to_stratify_sample(monkeypatch):
    frame = object()
    assert lc.sample_data(frame, None, "single_label") is frame
    calls = []
    monkeypatch.setattr(lc, "stratify_sample", lambda *a, **k: calls.append((a, k)) or "drawn")
    policy = dict(DEFAULT_POLICY, sample_ratio=0.5, sample_min_num=3, sample_max_num=9,
                  sample_nmu_each_class=2)
    assert lc.sample_data(df=frame, sample=policy, classifier_type="multi_labels") == "drawn"
    assert calls == [((frame,), {"sample_nmu_each_class": 2, "sample_max_num": 9, "sample_ratio": 0.5,
                                 "sample_min_num": 3, "train_type": "multi_labels"})]


def set_key(key, value):
    return lambda dc: dc.__setitem__(key, value)


def drop(*keys):
    return lambda dc: [dc.pop(k) for k in keys]


def policy(**changes):
    def change(dc):
        dc["sample"] = {k: v for k, v in dict(DEFAULT_POLICY, **changes).items() if v is not None}
    return change


def bad_val_list(dc):
    with open(dc["val_ann_file"], "a") as f:
        f.write("\n")


def no_workspace(dc):
    os.rmdir(dc.pop("workspace"))


# change, error and its args (None: not checked), workspace files, keys
# changed afterwards
FAILURES = {
    "first-missing-key": (drop("val_ann_file", "classifier_type"), KeyError, ("val_ann_file",), [], []),
    "missing-key-before-type-test": (lambda dc: [set_key("anno_type", "voc")(dc), drop("classifier_type")(dc)],
                                     KeyError, ("classifier_type",), [], []),
    "anno-type-voc": (set_key("anno_type", "voc"), NotImplementedError, (), [], []),
    "random-sample": (policy(type="random_sample"), NotImplementedError, (), [], []),
    "unknown-sample-type": (policy(type="balanced"), NotImplementedError, (), [], []),
    "policy-without-type": (policy(type=None), KeyError, ("type",), [], []),
    "first-missing-value-key": (policy(sample_max_num=None, sample_min_num=None), KeyError,
                                ("sample_max_num",), [], []),
    "bad-validation-line": (bad_val_list, IndexError, None, ["sample_train.txt"], ["train_total_images"]),
    "no-workspace": (no_workspace, OSError, None, None, ["train_total_images"]),
    "no-train-prefix": (drop("train_img_prefix"), KeyError, ("train_img_prefix",),
                        ["sample_train.txt", "sample_val.txt"], ["train_total_images", "label_list"]),
    "val-prefix-none": (set_key("val_img_prefix", None), TypeError, None,
                        ["sample_train.txt", "sample_val.txt"],
                        ["train_total_images", "label_list", "train_img_prefix"]),
}


@pytest.mark.parametrize("change, error, args, files, changed", FAILURES.values(), ids=FAILURES.keys())
def test_failures(corpus, capsys, change, error, args, files, changed):
    workspace, data_config = corpus
    data_config["workspace"] = str(workspace)
    change(data_config)
    data_config.pop("workspace", None)
    before = dict(data_config)
    with pytest.raises(error) as e:
        lc.label_corpus_converter(str(workspace), data_config)
    if args is not None:
        assert e.value.args == args
    if files is not None:
        assert sorted(os.listdir(workspace)) == files
    assert sorted(k for k in data_config if data_config[k] != before.get(k, "absent")) == sorted(changed)
    printed = capsys.readouterr().out
    assert printed == ("train_total_images:5\n" if "train_total_images" in changed else "")


# the characters at which str.splitlines ends a line; \r and \n only from a
# parser that lets them through
LINE_BREAKS = ["\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029", "\r", "\n"]


@pytest.mark.parametrize("column", [0, 1], ids=["in-path", "in-label"])
@pytest.mark.parametrize("brk", LINE_BREAKS, ids=[repr(c) for c in LINE_BREAKS])
def test_a_line_break_in_a_cell_is_refused_before_anything_is_written(corpus, monkeypatch, brk, column):
    # Written inside a cell, it would make PicReader read two records.
    workspace, data_config = corpus
    cells = ["img/b" + brk + "x.jpg", "1"] if column == 0 else ["img/b.jpg", "1" + brk + "../../x"]
    if brk in "\r\n":
        parse = sample._parse_csv
        monkeypatch.setattr(lc, "_parse_csv", lambda *a, **k: parse(*a, **k).replace(
            {"img/b.png": cells[0], "1": cells[1]}))
    else:
        path = data_config["train_ann_file"]
        with open(path, newline="") as f:
            text = f.read()
        with open(path, "w", newline="") as f:
            f.write(text.replace("img/b.png,1", "%s,%s" % tuple(cells)))
    before = dict(data_config)
    with pytest.raises(ValueError) as e:
        lc.label_corpus_converter(str(workspace), data_config)
    assert str(e.value) == "line 2 of %r holds a line break in %r, which would split its line of " \
        "'sample_train.txt'" % (before["train_ann_file"], cells[column])
    assert os.listdir(workspace) == [] and data_config == before


def test_a_line_break_in_the_validation_list(corpus, capsys):
    workspace, data_config = corpus
    with open(data_config["val_ann_file"], "a") as f:
        f.write("img/g,2\x1ex\n")
    with pytest.raises(ValueError, match=r"^line 3 of .*'sample_val.txt'$"):
        lc.label_corpus_converter(str(workspace), data_config)
    assert os.listdir(workspace) == ["sample_train.txt"]
