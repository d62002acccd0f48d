"""A native function that fails close to the interpreter's recursion limit
raises (RecursionError or its own error) and the process goes on. Each case
runs first thing in a fresh interpreter: an error caught earlier in the
process would have made what the layer needs already."""

import textwrap

import pytest

# module -> code defining call(): a call of one of its native functions that
# fails after calling back into the interpreter.
CALLS = {
    "utils.policy_tools": "def call(): return m.locate_policy_value(None, None)",
    "utils.voc_to_json": "def call(): return m.bbox_transform(None)",
    "utils.json_to_voc": "def call(): return m.base_object(None, None, None)",
    "data.sample": "def call(): return m._parse_csv(None, None)",
    "data.label_corpus": "def call(): return m.label_corpus_converter(None, None)",
    "data.box_corpus": "def call(): return m.box_corpus_converter(None, None)",
    "experiment.search_runner": """
        class Config(dict):
            def __getitem__(self, key):
                raise KeyError(key)
        def call(): return m.RayMorvaneExperiment(Config(), None)._search()""",
    "utils.config_guard": "def call(): return m.check_data_config(1)",
    "algo.basic": "def call(): return m.BasicAlgo().fit(None)",
    "transform.ops.pixel_ops": "def call(): return m.cutout.operator(None, 1)",
    "readers.image_feeder": "def call(): return m._read_classes(None)",
    "utils.tagging_metric": "def call(): return m.voc_ap(None, None)",
    "utils.progress_relay": """
        class NoText:
            def __str__(self):
                raise ValueError("no text")
        def call(): return m.nb_print(NoText())""",
}

# The call's own error, and then each depth just below the limit, each tried
# in a child forked before any native error was raised, so every child is
# first.
SCAN = """
import importlib, os, sys
m = importlib.import_module("tarquel.morvane.{module}")
{call}
def nest(n):
    return call() if n == 0 else nest(n - 1)
def in_child(depth):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            nest(depth)
            outcome = "returned"
        except BaseException as e:
            outcome = type(e).__name__
        os.write(w, outcome.encode())
        os._exit(0)
    os.close(w)
    outcome = os.read(r, 100).decode()
    os.close(r)
    _, status = os.waitpid(pid, 0)
    return "died with status %d" % status if status else outcome
own = in_child(0)
limit = sys.getrecursionlimit()
outcomes = sorted({{in_child(depth) for depth in range(limit - 30, limit)}})
print(repr((own, outcomes)))
"""


@pytest.mark.parametrize("module", sorted(CALLS))
def test_native_error_near_the_limit(python, module):
    code = SCAN.format(module=module, call=textwrap.dedent(CALLS[module]))
    result = python(code)
    assert result.returncode == 0, result.stderr[-2000:]
    own, outcomes = eval(result.stdout.strip())
    assert own not in ("returned", "RecursionError") and not own.startswith("died"), own
    assert set(outcomes) <= {own, "RecursionError"}, outcomes


@pytest.mark.parametrize("call", [
    "check_data_config(s)", "check_task_config(s)", "merge(s, {})",
])
def test_a_section_that_contains_itself(python, call):
    code = textwrap.dedent(f"""
        from tarquel.morvane.utils.config_guard import *
        s = {{"train_ann_file": "t"}}
        s["parent"] = s
        try:
            {call}
        except RecursionError as e:
            print("RecursionError")
        print("goes on")
    """)
    result = python(code)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["RecursionError", "goes", "on"]
