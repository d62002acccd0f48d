"""The wheel that `pip install .` builds: its declared dependencies and contents.

Building the wheel runs the whole CMake build in pip's isolated build
environment (scikit-build-core and pybind11 from the package index), a few
minutes on two cores. So the wheel itself is built once, on CPython 3.9, the
package's interpreter; the 3.11 leg takes the same metadata from the build
backend's metadata hook, which is what pip reads before it builds anything.
"""

import email.parser
import importlib.metadata
import json
import os
import subprocess
import sys
import zipfile

import pytest
from packaging.requirements import Requirement

from conftest import ROOT

# What the modules import from the Python stack, as distribution names.
IMPORTED = {"numpy", "pandas", "scikit-learn", "pillow", "torch", "torchvision", "requests",
            "six", "xmltodict"}
# Left to a --no-deps step or to the system (Debian's OpenCV has no pip metadata).
NOT_DECLARED = {"albumentations", "imgaug", "opencv-python", "opencv-python-headless"}

BUILDS_WHEEL = sys.version_info[:2] == (3, 9)


def pip(*args, env=None):
    done = subprocess.run([sys.executable, "-m", "pip", *args], capture_output=True, text=True,
                          env=env, timeout=1200)
    assert done.returncode == 0, done.stderr[-3000:]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """(METADATA, file names) of the built wheel."""
    if not BUILDS_WHEEL:
        pytest.skip("the wheel is built and read on the CPython 3.9 leg")
    out = tmp_path_factory.mktemp("wheel")
    pip("wheel", "--no-deps", "-q", "-w", str(out),
        "--config-settings=build-dir=%s" % (out / "build"), ROOT,
        env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(os.cpu_count() or 2)))
    [built] = out.glob("*.whl")
    with zipfile.ZipFile(built) as archive:
        [name] = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        metadata = email.parser.Parser().parsestr(archive.read(name).decode())
        return metadata, archive.namelist()


@pytest.fixture(scope="module")
def requires_dist(request, tmp_path_factory):
    """The Requires-Dist lines: the built wheel's on 3.9, the metadata hook's elsewhere."""
    if BUILDS_WHEEL:
        metadata, _ = request.getfixturevalue("wheel")
        return metadata.get_all("Requires-Dist") or []
    report = tmp_path_factory.mktemp("metadata") / "report.json"
    pip("install", "-q", "--dry-run", "--no-deps", "--ignore-installed", "--report",
        str(report), ROOT)
    with open(report) as f:
        [item] = json.load(f)["install"]
    return item["metadata"].get("requires_dist") or []


def test_wheel_declares_what_the_modules_import(requires_dist):
    declared = {Requirement(text).name.lower() for text in requires_dist}
    assert declared == IMPORTED
    assert not declared & NOT_DECLARED


def test_wheel_holds_the_modules_and_not_the_test_only_package(wheel):
    _, names = wheel
    assert any(n.startswith("tarquel/morvane/transform/ops/pixel_ops.") for n in names)
    assert not [n for n in names if n.startswith("tarquel/morvane/_testing/")]


def test_this_interpreters_stack_satisfies_the_wheel(requires_dist):
    """So `pip install .` into either set-up installs or replaces nothing."""
    for text in requires_dist:
        requirement = Requirement(text)
        version = importlib.metadata.version(requirement.name)
        # pip takes an installed pre-release (Debian's torch 1.13.0a0) as it is.
        assert requirement.specifier.contains(version, prereleases=True), (text, version)
