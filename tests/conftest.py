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


class SearchDir:
    """Writes what a population-based search leaves in its experiment directory.

    Trials get a "RayModel_<n>_..." directory with a result.json log; exploit
    logs are "pbt_policy_%05d.txt" files in the stand-in's line format.
    """

    OPERATORS = ["Rotate", "Cutout"]

    def __init__(self, root):
        self.root = root

    def trial(self, number, lines, reward_attr="val_acc", dirname=None):
        """`lines`: (iteration, reward, hp_policy) triples, in file order."""
        import json
        trial_dir = self.root / (dirname or "RayModel_%s_lr=0.1" % number)
        trial_dir.mkdir()
        with open(trial_dir / "result.json", "w") as f:
            for iteration, reward, policy in lines:
                f.write(json.dumps({"training_iteration": iteration, reward_attr: reward,
                                    "time_this_iter_s": 0.5,
                                    "config": {"search_space": {"hp_policy": policy}}}) + "\n")
        return trial_dir

    def config(self, policy, task_type=None):
        task_config = {"workspace": "/ws"}
        if task_type is not None:
            task_config["task_type"] = task_type
        return {"task_config": task_config,
                "search_space": {"operators": list(self.OPERATORS), "hp_policy": policy}}

    def exploit_log(self, number, steps, literal=False):
        """`steps`: (target, clone, target_epochs, clone_epochs, old_policy, new_policy)."""
        import json
        path = self.root / ("pbt_policy_%05d.txt" % number)
        with open(path, "w") as f:
            for target, clone, target_epochs, clone_epochs, old, new in steps:
                fields = [target, clone, target_epochs, clone_epochs,
                          self.config(old), self.config(new)]
                f.write((repr(fields) if literal else json.dumps(fields)) + "\n")
        return path

    def trace_path(self, number):
        return self.root / ("pbt_%s_result_trace.csv" % number)

    def trace_rows(self, number, reward_attr="val_acc"):
        import pandas as pd
        frame = pd.read_csv(self.trace_path(number))
        return list(zip(frame["training_iteration"], frame[reward_attr]))


@pytest.fixture(scope="session")
def ray_session(tmp_path_factory):
    """One small local Ray for the whole test session (Ray Tune tests only)."""
    ray = pytest.importorskip("ray", reason="Ray Tune is not installed in this interpreter; "
                                            "the real-engine search tests need ray[tune]")
    # The trial workers inherit the environment: they import the tests'
    # trainables from the tests folder and the package from the checkout.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(ROOT, "tests"), ROOT] + ([saved] if saved else []))
    try:
        ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False,
                 configure_logging=False, _temp_dir=str(tmp_path_factory.mktemp("ray")))
        yield ray
        ray.shutdown()
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


@pytest.fixture
def search_dir(tmp_path):
    """A search's experiment directory in tmp_path, filled by the test."""
    return SearchDir(tmp_path)


# --- the interpreter's own wording, for errors whose text the interpreter
# chooses (it differs between versions): tests compare with these, never with
# one version's literal.

def raised(f, *args, **kwargs):
    """(type, text) of the exception that f(*args, **kwargs) raises."""
    try:
        f(*args, **kwargs)
    except Exception as e:
        return type(e), str(e)
    raise AssertionError("%r accepted the call" % (f,))


def python_def(signature):
    """A plain function `def <signature>: pass`, e.g. python_def("f(a, b=1)"):
    its argument errors are the running interpreter's wording for that name."""
    namespace = {}
    exec("def %s:\n    pass" % signature, namespace)
    return namespace[signature.split("(", 1)[0]]
