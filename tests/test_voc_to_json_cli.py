"""The voc_to_json command line, run as a real process through the launcher."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import tarquel.morvane.utils.voc_to_json as v2j
from conftest import ROOT
from voc_data import dataset, write_image, write_text, write_voc

COMMAND = os.path.join(os.path.dirname(sys.executable), "voc_to_json")


def launch(*args, cwd, command=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = ROOT + os.pathsep + env.get("PYTHONPATH", "")
    argv = [command] if command else [sys.executable, "-m", "tarquel.morvane.utils._main"]
    return subprocess.run(argv + list(args), cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)


@pytest.fixture
def voc(tmp_path):
    listing, labels = dataset(tmp_path / "voc", [
        ("JPEGImages/1.jpg", (16, 12), [("cat", (1, 2, 11, 12))]),
        ("JPEGImages/2.jpg", (8, 8), [("dog", (0, 0, 4, 4)), ("cat", (1, 1, 2, 2))]),
    ])
    return tmp_path, listing, labels


def test_help(tmp_path):
    result = launch("--help", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert out.startswith("usage: ") and "Train a detector" in out
    for option, text in [("--image_prefix", "the dir to save logs and models"),
                         ("--label_txt", "number of gpus to use"),
                         ("--input_txt", "number of gpus to use"),
                         ("--json_name", "random seed")]:
        assert option in out and text in out
    assert out.index("--image_prefix") < out.index("--label_txt") < out.index("--input_txt") \
        < out.index("--json_name")


@pytest.mark.skipif(not os.path.exists(COMMAND), reason="command not installed in this venv")
def test_installed_command(voc):
    tmp_path, listing, labels = voc
    result = launch("--input_txt", listing, "--label_txt", labels, "--image_prefix",
                    str(tmp_path / "voc"), "--json_name", "c.json", cwd=tmp_path, command=COMMAND)
    assert result.returncode == 0, result.stderr
    assert json.loads((tmp_path / "c.json").read_text())["image_nums"] == 2
    assert launch("--help", cwd=tmp_path, command=COMMAND).stdout.startswith("usage: voc_to_json ")


def test_conversion_with_options_in_any_order(voc):
    tmp_path, listing, labels = voc
    result = launch("--json_name", "out/c.json", "--image_prefix=" + str(tmp_path / "voc"),
                    "--label_txt", labels, "--input_txt", listing, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    data = (tmp_path / "out" / "c.json").read_bytes()
    doc = json.loads(data)
    assert data == json.dumps(doc).encode()
    assert [a["id"] for a in doc["annotations"]] == [0, 1, 2]  # a fresh process starts at 0
    assert [c["name"] for c in doc["categories"]] == ["cat", "dog"]


def test_defaults(tmp_path):
    # The default list and label list are the same file: its one line is an
    # image-annotation entry and, read as a label list, the label "a.xml".
    write_image(str(tmp_path / "version1_xml" / "1.jpg"), (6, 5))
    write_voc(str(tmp_path / "version1_xml" / "a.xml"), [("a.xml", (1, 2, 3, 4))])
    write_text(tmp_path / "version1_xml" / "fake.txt", "1.jpg a.xml\n")
    result = launch(cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "'version1_coco" / "annotations" / "instances_val.json'"
    doc = json.loads(out.read_text())
    assert doc["images"] == [{"file_name": "1.jpg", "id": 1, "width": 6, "height": 5}]
    assert doc["categories"] == [] and doc["annotations"][0]["category_id"] == 0


@pytest.mark.parametrize("args, message", [
    (["--bad", "x"], "unrecognized arguments: --bad x"),
    (["--input_txt"], "argument --input_txt: expected one argument"),
], ids=["unknown-option", "missing-value"])
def test_rejected_command_lines(tmp_path, args, message):
    result = launch(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr and result.stdout == ""
    assert os.listdir(tmp_path) == []


def test_failed_conversion_reports_the_exception(tmp_path):
    result = launch("--input_txt", "missing.txt", "--label_txt", "none.txt", cwd=tmp_path)
    assert result.returncode == 1
    assert "FileNotFoundError" in result.stderr and "missing.txt" in result.stderr


def test_runs_as_main_with_its_logger(voc, python):
    tmp_path, listing, labels = voc
    code = textwrap.dedent(f"""
        import logging, sys
        logging.basicConfig(level=logging.INFO, format="%(name)s|%(message)s", stream=sys.stdout)
        sys.argv = ["voc_to_json", "--input_txt", {listing!r}, "--label_txt", {labels!r},
                    "--json_name", {str(tmp_path / "m.json")!r}, "--image_prefix", "voc"]
        from tarquel.morvane.utils._main import run_module
        m = run_module("tarquel.morvane.utils.voc_to_json")
        assert m.__name__ == "__main__" and sys.modules["__main__"] is m
        assert "tarquel.morvane.utils.voc_to_json" not in sys.modules
        print(vars(m.args))
    """)
    result = python(code, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "__main__|begin parse %s" % listing
    assert lines[-2] == "__main__|begin dump"
    assert lines[-1] == str({"image_prefix": "voc", "label_txt": labels, "input_txt": listing,
                             "json_name": str(tmp_path / "m.json")})


def test_parse_args_reads_the_running_program_s_command_line(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["host"])
    args = v2j.parse_args()
    assert vars(args) == {"image_prefix": "version1_xml", "label_txt": "version1_xml/fake.txt",
                          "input_txt": "version1_xml/fake.txt",
                          "json_name": "'version1_coco/annotations/instances_val.json'"}
    monkeypatch.setattr(sys, "argv", ["host", "--label_txt", "l.txt", "--verbose"])
    with pytest.raises(SystemExit) as e:
        v2j.parse_args()
    assert e.value.code == 2
    assert not hasattr(v2j, "args")


def test_launcher_refuses_a_module_already_loaded(python):
    code = textwrap.dedent("""
        import sys
        import tarquel.morvane.utils.voc_to_json as m
        del sys.modules["tarquel.morvane.utils.voc_to_json"]
        from tarquel.morvane.utils._main import run_module
        try:
            run_module("tarquel.morvane.utils.voc_to_json")
        except RuntimeError as e:
            print(e)
        assert m.__name__ == "tarquel.morvane.utils.voc_to_json" and not hasattr(m, "args")
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert "already loaded in this process" in result.stdout
