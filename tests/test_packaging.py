"""The wheel that `pip install .` builds: its declared dependencies.

Building the wheel runs the whole CMake build in pip's isolated build
environment (scikit-build-core and pybind11 from the package index), a minute
or two; it is built once for this module.
"""

import email.parser
import importlib.metadata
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


@pytest.fixture(scope="module")
def wheel_metadata(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="6")
    build = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "-q", "-w", str(out),
         "--config-settings=build-dir=%s" % (out / "build"), ROOT],
        capture_output=True, text=True, env=env, timeout=1200)
    assert build.returncode == 0, build.stderr[-3000:]
    [wheel] = out.glob("*.whl")
    with zipfile.ZipFile(wheel) as archive:
        [name] = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        names = archive.namelist()
        metadata = email.parser.Parser().parsestr(archive.read(name).decode())
    return metadata, names


def test_wheel_declares_what_the_modules_import(wheel_metadata):
    metadata, names = wheel_metadata
    requirements = [Requirement(text) for text in metadata.get_all("Requires-Dist") or []]
    declared = {r.name.lower() for r in requirements}
    assert declared == IMPORTED
    assert not declared & NOT_DECLARED
    assert any(n.startswith("tarquel/morvane/transform/ops/pixel_ops.") for n in names)
    assert not [n for n in names if n.startswith("tarquel/morvane/_testing/")]


def test_this_interpreters_stack_satisfies_the_wheel(wheel_metadata):
    """So `pip install .` into either set-up installs or replaces nothing."""
    metadata, _ = wheel_metadata
    for text in metadata.get_all("Requires-Dist"):
        requirement = Requirement(text)
        version = importlib.metadata.version(requirement.name)
        # pip takes an installed pre-release (Debian's torch 1.13.0a0) as it is.
        assert requirement.specifier.contains(version, prereleases=True), (text, version)
