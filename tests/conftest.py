"""Shared fixtures: the package is imported from the in-tree build."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_python(code, *args, cwd=None, env=None, input=None, timeout=120):
    """Run `code` in a fresh interpreter with the package on its path."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = ROOT + os.pathsep + full_env.get("PYTHONPATH", "")
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, *args, "-c", code], cwd=cwd, env=full_env,
                          input=input, capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def python():
    """Runs code in a fresh interpreter: python(code, *interpreter_flags)."""
    return run_python
