"""The policy file written by trial_result."""

import logging
import os
import stat
import textwrap

import pytest

import tarquel.morvane.utils.policy_tools as pt

MODULE = "tarquel.morvane.utils.policy_tools"
TEXT = '{\n    "morvane_mode": "PBA",\n    "operators": [\n        "Drehung-ä"\n    ]\n}'


def test_class_shape():
    cls = pt.trial_result
    assert cls.__bases__ == (object,) and cls.__module__ == MODULE and cls.__doc__ is None
    assert [n for n in vars(cls) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "get_best_policy", "dump_best_policy"]
    assert cls.dump_best_policy.__qualname__ == "trial_result.dump_best_policy"
    held = object()
    result = cls(best_policy=held)
    assert result.get_best_policy() is held and result.best_policy is held
    result.best_policy = "new"
    assert result.get_best_policy() == "new"
    with pytest.raises(TypeError):
        result.get_best_policy(1)
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("suffix", ["", "/"], ids=["plain", "trailing-slash"])
def test_directory_target(tmp_path, caplog, suffix):
    (tmp_path / "morvane_config.json").write_text("old longer content " * 10)
    with caplog.at_level(logging.INFO, logger=MODULE):
        assert pt.trial_result(TEXT).dump_best_policy(str(tmp_path) + suffix) is None
    assert (tmp_path / "morvane_config.json").read_bytes() == TEXT.encode()
    assert caplog.messages == ["dump best policy to %s%s/morvane_config.json" % (tmp_path, suffix)]
    assert os.listdir(tmp_path) == ["morvane_config.json"]


@pytest.mark.parametrize("name", ["policy.json", "policy"], ids=["with-extension", "bare"])
def test_file_target(tmp_path, caplog, name):
    target = tmp_path / name
    with caplog.at_level(logging.INFO, logger=MODULE):
        pt.trial_result("first").dump_best_policy(path=str(target))
        pt.trial_result("second").dump_best_policy(str(target))
    assert target.read_text() == "second"
    assert caplog.messages == ["dump best policy to %s" % target] * 2
    assert os.listdir(tmp_path) == [name]


def test_existing_file_keeps_its_mode_and_links_are_written_through(tmp_path):
    real = tmp_path / "real.json"
    real.write_text("old")
    os.chmod(real, 0o640)
    link = tmp_path / "link.json"
    link.symlink_to(real)
    pt.trial_result("new").dump_best_policy(str(link))
    assert link.is_symlink() and real.read_text() == "new"
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o640


def test_new_file_gets_the_usual_mode(tmp_path):
    umask = os.umask(0o022)
    try:
        pt.trial_result("x").dump_best_policy(str(tmp_path / "p.json"))
    finally:
        os.umask(umask)
    assert stat.S_IMODE(os.stat(tmp_path / "p.json").st_mode) == 0o644


@pytest.mark.parametrize("path", [None, ""], ids=["none", "empty"])
def test_path_required(tmp_path, caplog, path):
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(AssertionError) as info:
        pt.trial_result(TEXT).dump_best_policy(path)
    assert info.value.args == ()
    assert caplog.messages == []
    with pytest.raises(AssertionError):
        pt.trial_result(TEXT).dump_best_policy()


@pytest.mark.parametrize("make, error", [
    (lambda d: d / "missing" / "p.json", FileNotFoundError),
    (lambda d: (d / "morvane_config.json").mkdir() or d, IsADirectoryError),
], ids=["missing-parent", "target-is-directory"])
def test_target_cannot_be_written(tmp_path, caplog, make, error):
    target = make(tmp_path)
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(error):
        pt.trial_result(TEXT).dump_best_policy(str(target))
    assert caplog.messages == []
    assert sorted(os.listdir(tmp_path)) in (["missing"], ["morvane_config.json"], [])


def test_failed_write_keeps_the_earlier_file(tmp_path, caplog):
    target = tmp_path / "morvane_config.json"
    pt.trial_result(TEXT).dump_best_policy(str(tmp_path))
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(TypeError):
        pt.trial_result({"not": "text"}).dump_best_policy(str(tmp_path))
    assert target.read_text() == TEXT
    assert os.listdir(tmp_path) == ["morvane_config.json"]
    assert caplog.messages == []


def test_unencodable_text_keeps_the_earlier_file(tmp_path, python):
    # The default text encoding is fixed at interpreter start: ASCII here.
    target = tmp_path / "p.json"
    target.write_text("earlier")
    code = textwrap.dedent(f"""
        import tarquel.morvane.utils.policy_tools as pt
        try:
            pt.trial_result("caf\\u00e9").dump_best_policy({str(target)!r})
        except UnicodeEncodeError:
            print("refused")
    """)
    result = python(code, env={"LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused\n"
    assert target.read_text() == "earlier"
    assert os.listdir(tmp_path) == ["p.json"]
