"""Files written whole or not at all: the policy file, the COCO-style file
and the image-annotation list replace the earlier file only once complete,
and are written in place where the directory refuses a new file."""

import decimal
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import tarquel.morvane.utils.json_to_voc as j2v
import tarquel.morvane.utils.policy_tools as pt
import tarquel.morvane.utils.voc_to_json as v2j
from conftest import ROOT, SearchDir
from voc_data import dataset, write_image

EARLIER = "earlier file, whole"


def coco_input(root, prefix):
    """A COCO-style file of one annotated image under `prefix`."""
    os.makedirs(prefix, exist_ok=True)
    write_image(os.path.join(prefix, "1.jpg"))
    path = os.path.join(root, "coco.json")
    with open(path, "w") as f:
        json.dump({"categories": [{"id": 1, "name": "cat"}],
                   "images": [{"id": 1, "file_name": "1.jpg", "width": 32, "height": 24}],
                   "annotations": [{"image_id": 1, "category_id": 1, "bbox": [1, 2, 3, 4]}]}, f)
    return path


def coco_file_with_anno_id(value):
    def write(tmp_path, target):
        listing, labels = dataset(tmp_path, [("1.jpg", (8, 8), [("cat", (1, 2, 3, 4))])])
        v2j.anno_id = value
        try:
            v2j._convert_voc_to_json(listing, labels, target, str(tmp_path))
        finally:
            v2j.anno_id = 0
    return write


def list_under_a_prefix_the_list_cannot_hold(tmp_path, target):
    # A directory whose name is no UTF-8: the image is found, the VOC file
    # written, and only the list's text cannot be encoded.
    raw = os.path.join(os.fsencode(tmp_path), b"\xff")
    prefix = os.fsdecode(raw)
    path = coco_input(str(tmp_path), prefix)
    j2v._convert_json_to_voc(prefix, path, str(tmp_path / "anno"), target)


@pytest.mark.parametrize("write, error", [
    (coco_file_with_anno_id(decimal.Decimal(0)), TypeError),
    pytest.param(coco_file_with_anno_id(10 ** 5000), ValueError, marks=pytest.mark.skipif(
        not hasattr(sys, "set_int_max_str_digits"), reason="no limit on int digits")),
    (list_under_a_prefix_the_list_cannot_hold, UnicodeEncodeError),
], ids=["coco-value-json-refuses", "coco-int-too-long-to-print", "list-unencodable-path"])
def test_late_failure_leaves_the_earlier_file(tmp_path, write, error):
    out = tmp_path / "out"
    out.mkdir()
    target = out / "written.txt"
    target.write_text(EARLIER)
    with pytest.raises(error):
        write(tmp_path, str(target))
    assert target.read_text() == EARLIER
    assert os.listdir(out) == ["written.txt"]


def test_replacement_keeps_mode_and_hard_links_are_written_through(tmp_path):
    target = tmp_path / "images.txt"
    target.write_text(EARLIER)
    os.chmod(target, 0o640)
    os.link(target, tmp_path / "other-name.txt")
    coco_input(str(tmp_path), str(tmp_path / "images"))
    j2v._convert_json_to_voc(str(tmp_path / "images"), str(tmp_path / "coco.json"),
                             str(tmp_path / "anno"), str(target))
    assert (tmp_path / "other-name.txt").read_text() == target.read_text() != EARLIER
    assert os.stat(target).st_mode & 0o777 == 0o640


@pytest.fixture
def shared_dir():
    """A directory another user can reach (pytest's own is the owner's only)."""
    path = tempfile.mkdtemp(prefix="morvane-")
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path)


NOBODY = 65534


def policy_file(base, target):
    return f"""
        import tarquel.morvane.utils.policy_tools as m
        m.trial_result("new text").dump_best_policy({target!r})
    """


def coco_file(base, target):
    listing, labels = dataset(os.path.join(base, "voc"), [("1.jpg", (8, 8), [("cat", (1, 2, 3, 4))])])
    return f"""
        import tarquel.morvane.utils.voc_to_json as m
        m._convert_voc_to_json({listing!r}, {labels!r}, {target!r}, {os.path.dirname(listing)!r})
    """


def image_list(base, target):
    coco = coco_input(base, os.path.join(base, "images"))
    anno = os.path.join(base, "anno")
    os.makedirs(anno)
    os.chown(anno, NOBODY, NOBODY)
    return f"""
        import tarquel.morvane.utils.json_to_voc as m
        m._convert_json_to_voc({os.path.join(base, "images")!r}, {coco!r}, {anno!r}, {target!r})
    """


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("setpriv"),
                    reason="needs root to run a second user through setpriv")
@pytest.mark.parametrize("writer", [policy_file, coco_file, image_list],
                         ids=["policy-file", "coco-file", "image-list"])
def test_writable_file_in_a_directory_that_refuses_new_files(shared_dir, writer):
    # An interpreter under root's home (pyenv's) may be out of the other user's reach.
    probe = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", sys.executable, "-c", "import tarquel"],
                           cwd=shared_dir, capture_output=True, timeout=60,
                           env=dict(os.environ, PYTHONPATH=ROOT))
    if probe.returncode != 0:
        pytest.skip("this interpreter cannot run as a second user: %s"
                    % probe.stderr.decode(errors="replace").strip()[:200])
    locked = os.path.join(shared_dir, "locked")
    os.mkdir(locked, 0o755)  # root's: the other user may not create files here
    target = os.path.join(locked, "written.txt")
    with open(target, "w") as f:
        f.write(EARLIER)
    os.chown(target, NOBODY, NOBODY)
    inode = os.stat(target).st_ino
    code = textwrap.dedent(writer(shared_dir, target))
    env = dict(os.environ, PYTHONPATH=ROOT + os.pathsep + os.path.join(ROOT, "tests"))
    result = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                             "--clear-groups", sys.executable, "-c", code],
                            cwd=shared_dir, env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    with open(target) as f:
        written = f.read()
    assert written != EARLIER and written
    assert os.stat(target).st_ino == inode and os.listdir(locked) == ["written.txt"]


# ---- the workspace lists, against a late write failure ---------------------------------

def assert_fails_on_the_size_limit(python, imports, call, limit):
    """Runs `call` in a fresh process whose files may grow to `limit` bytes
    (SIGXFSZ ignored, so a write past it fails with EFBIG)."""
    code = textwrap.dedent(f"""
        import errno, resource, signal
        {imports}
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE,
                           ({limit}, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            {call}
        except OSError as e:
            print("failed", errno.errorcode[e.errno])
    """)
    result = python(code)
    assert result.stdout.splitlines()[-1:] == ["failed EFBIG"], result.stderr


FILE_SIZE_LIMIT = 8192
LONG_LIST = "".join("img/%05d.jpg 1\n" % i for i in range(2000))  # about 30 kB written
SHORT_LIST = "img/none.jpg 1\n"


def label_corpus_run(root, train, val):
    users = root / "user"
    users.mkdir()
    (users / "train.txt").write_text(train)
    (users / "val.txt").write_text(val)
    config = {"train_ann_file": str(users / "train.txt"), "val_ann_file": str(users / "val.txt"),
              "train_img_prefix": "p", "val_img_prefix": "p", "label_list": "l.txt",
              "anno_type": "txt", "delimiter": " ", "classifier_type": "single_label",
              "sample": None}
    return "import tarquel.morvane.data.label_corpus as m", \
        "m.label_corpus_converter(%r, %r)" % (str(root / "ws"), config)


def box_corpus_run(root, train, val):
    users = root / "user"
    users.mkdir()
    for name, text in (("train.txt", train), ("val.txt", val)):
        (users / name).write_text(text.replace(" 1\n", " Annotations/none.xml\n"))
    (users / "labels.txt").write_text("background\ncat\n")
    config = {"train_ann_file": str(users / "train.txt"), "val_ann_file": str(users / "val.txt"),
              "label_list": str(users / "labels.txt"), "anno_type": "voc", "delimiter": " ",
              "sample": None, "train_img_prefix": str(users), "val_img_prefix": str(users)}
    return "import tarquel.morvane.data.box_corpus as m", \
        "m.box_corpus_converter(%r, %r)" % (str(root / "ws"), config)


@pytest.mark.parametrize("run", [label_corpus_run, box_corpus_run], ids=["label-corpus", "box-corpus"])
@pytest.mark.parametrize("failing", ["sample_train.txt", "sample_val.txt"])
def test_a_list_too_large_to_write_leaves_the_earlier_lists(tmp_path, python, run, failing):
    workspace = tmp_path / "ws"
    workspace.mkdir()
    for name in ("sample_train.txt", "sample_val.txt"):
        (workspace / name).write_text(EARLIER)
    long_train = failing == "sample_train.txt"
    imports, call = run(tmp_path, LONG_LIST if long_train else SHORT_LIST,
                        SHORT_LIST if long_train else LONG_LIST)
    assert_fails_on_the_size_limit(python, imports, call, FILE_SIZE_LIMIT)
    assert (workspace / failing).read_text() == EARLIER
    if long_train:
        assert (workspace / "sample_val.txt").read_text() == EARLIER
    else:
        assert (workspace / "sample_train.txt").read_text() == SHORT_LIST.replace(
            " 1\n", " 1\n" if run is label_corpus_run else " Annotations/none.xml\n")
    written = set(os.listdir(workspace))
    assert written - {"coco"} == {"sample_train.txt", "sample_val.txt"}


CELLS = ["plain.jpg", "with space.jpg", 'quote".jpg', "comma,semi;colon", "tab\there",
         "ünïcödé €", "emoji \U0001F600", "'single'", "back\\slash", "#hash"]


@pytest.mark.parametrize("locale", [{}, {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0"}],
                         ids=["default-locale", "ascii-locale"])
def test_lists_are_the_bytes_of_pandas_to_csv(tmp_path, python, locale):
    # Written whole, still the bytes pandas writes to a path, under any locale.
    users = tmp_path / "user"
    users.mkdir()
    lines = ["%s\x1f%s" % (c, CELLS[-1 - i]) for i, c in enumerate(CELLS)]
    (users / "list.txt").write_bytes("\n".join(lines).encode() + b"\n")
    workspace = tmp_path / "ws"
    workspace.mkdir()
    code = textwrap.dedent(f"""
        import functools, locale
        import tarquel.morvane.data.label_corpus as lc
        import tarquel.morvane.data.sample as sample
        print(locale.getpreferredencoding(False))
        sample.open = functools.partial(open, encoding="utf-8")  # the user's list is UTF-8
        users, ws = {str(users)!r}, {str(workspace)!r}
        listed = users + "/list.txt"
        lc.label_corpus_converter(ws, dict(
            train_ann_file=listed, val_ann_file=listed, delimiter="\\x1f", anno_type="txt",
            sample=None, classifier_type="single_label", label_list="l", train_img_prefix="p",
            val_img_prefix="p"))
        for suffix, name in ((".jpg", "train"), ("", "val")):
            table = sample._parse_csv(listed, "\\x1f", img_suffix=suffix)
            table.to_csv(users + "/pandas_" + name, sep=" ", index=False, header=False)
    """)
    result = python(code, env=dict(locale, PYTHONIOENCODING="utf-8"))
    assert result.returncode == 0, result.stderr
    if locale:
        assert result.stdout.split()[0] != "UTF-8"
    for name in ("train", "val"):
        ours = (workspace / ("sample_%s.txt" % name)).read_bytes()
        assert ours == (users / ("pandas_" + name)).read_bytes()
        assert "ünïcödé €".encode() in ours and b'"quote"".jpg"' in ours


def voc_file_run(root):
    """json_to_voc's VOC annotation file of image 1 (written natively)."""
    coco = coco_input(str(root), str(root / "images"))
    anno = root / "anno"
    anno.mkdir()
    call = "m._convert_json_to_voc(%r, %r, %r, %r)" % (
        str(root / "images"), coco, str(anno), str(root / "images.txt"))
    return "import tarquel.morvane.utils.json_to_voc as m", call, anno / "000000000001.xml", 300


def trace_run(rewards):
    def run(root):
        """policy_tools' reward trace of trial 1."""
        search = SearchDir(root)
        search.trial(1, [(i + 1, r, [0.1, 1]) for i, r in enumerate(rewards)])
        search.exploit_log(1, [(1, 1, 1, 1, [0.1, 1], [0.1, 1])])
        call = "m.trace_trial_sched(%r, schedule_epoch=%d)" % (str(root), len(rewards))
        return "import tarquel.morvane.utils.policy_tools as m", call, search.trace_path(1), 4096
    return run


@pytest.mark.parametrize("run", [
    voc_file_run, trace_run([0.25] * 1000), trace_run([float("nan")] + [0.25] * 1000),
], ids=["voc-file", "trace", "trace-through-pandas"])
def test_other_files_too_large_to_write_leave_the_earlier_file(tmp_path, python, run):
    imports, call, target, limit = run(tmp_path)
    target.write_text(EARLIER)
    before = set(os.listdir(target.parent))
    assert_fails_on_the_size_limit(python, imports, call, limit)
    assert target.read_text() == EARLIER
    assert set(os.listdir(target.parent)) == before


@pytest.fixture
def voc_target(tmp_path):
    """Converts image 1 into tmp_path/anno and returns its VOC file's text."""
    coco = coco_input(str(tmp_path), str(tmp_path / "images"))
    (tmp_path / "anno").mkdir()

    def convert():
        j2v._convert_json_to_voc(str(tmp_path / "images"), coco, str(tmp_path / "anno"),
                                 str(tmp_path / "images.txt"))
        return (tmp_path / "anno" / "000000000001.xml").read_text()
    return tmp_path / "anno" / "000000000001.xml", convert


def test_voc_file_replaced_keeps_its_mode_and_links_are_followed(tmp_path, voc_target):
    target, convert = voc_target
    target.write_text(EARLIER)
    os.chmod(target, 0o604)
    fresh = convert()
    assert fresh != EARLIER and os.stat(target).st_mode & 0o777 == 0o604
    # a symbolic link: the file it names is replaced, the link stays
    real = tmp_path / "elsewhere.xml"
    real.write_text(EARLIER)
    target.unlink()
    target.symlink_to(real)
    assert convert() == fresh and os.path.islink(target) and real.read_text() == fresh
    # a file of two names is written through, so both see the new text
    target.unlink()
    target.write_text(EARLIER)
    os.link(target, tmp_path / "second-name.xml")
    convert()
    assert (tmp_path / "second-name.xml").read_text() == fresh
    assert sorted(os.listdir(target.parent)) == ["000000000001.xml"]
