"""Runs an extension module of the package as the main program.

``python -m`` cannot run an extension module, so the command-line programs
start here: the module's spec is found under its import path (its entry
``PyInit_<name>`` is looked up by that name), the module object is created,
renamed "__main__" before its body runs and then executed, so the body sees
``__name__ == "__main__"`` and runs its program. This must happen in a fresh
process: a process that already imported the module would hand back that
module object without running its body again.
"""

import importlib.util
import sys


def run_module(import_path):
    """Executes the extension module `import_path` as "__main__"."""
    spec = importlib.util.find_spec(import_path)
    if spec is None:
        raise ImportError("No module named %r" % import_path, name=import_path)
    module = importlib.util.module_from_spec(spec)
    if any(not name.startswith("__") for name in vars(module)):
        # The process's one module object, loaded before: its body has run
        # and will not run again, and it must keep its name.
        raise RuntimeError("%s was already loaded in this process; run it as the main "
                           "program in a fresh one" % import_path)
    module.__name__ = "__main__"
    sys.modules["__main__"] = module
    spec.loader.exec_module(module)
    return module


def voc_to_json():
    """The ``voc_to_json`` command: VOC annotation files to a COCO-style file."""
    run_module("tarquel.morvane.utils.voc_to_json")
    return 0


def progress_relay():
    """The ``progress_relay`` command: progress lines of a running search's first trial."""
    run_module("tarquel.morvane.utils.progress_relay")
    return 0


if __name__ == "__main__":
    sys.exit(voc_to_json())
