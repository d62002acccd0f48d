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
from conftest import ROOT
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
