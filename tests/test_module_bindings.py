"""How each module's native functions bind their arguments: as a def does,
except the few one-parameter functions that take theirs by position only."""

import importlib
import inspect

import pytest

from conftest import python_def, raised

# (module, names of its functions that take their one argument by position only)
MODULES = [
    ("tarquel.morvane.utils.policy_tools", {"convert_operator_space", "is_url"}),
    ("tarquel.morvane.utils.voc_to_json", {"get_label", "_parse_single_xml", "bbox_transform",
                                           "parse"}),
    ("tarquel.morvane.utils.json_to_voc", set()),
    ("tarquel.morvane.data.sample", set()),
    ("tarquel.morvane.data.label_corpus", set()),
    ("tarquel.morvane.data.box_corpus", set()),
    ("tarquel.morvane.experiment.search_runner", set()),
    ("tarquel.morvane.utils.config_guard", set()),
    ("tarquel.morvane.algo.basic", set()),
    ("tarquel.morvane.transform.ops.pixel_ops", set()),
    ("tarquel.morvane.readers.image_feeder", set()),
    ("tarquel.morvane.utils.tagging_metric", set()),
    ("tarquel.morvane.utils.progress_relay", set()),
]


def native_functions(module):
    """(qualified name, function) of the module's functions and its classes' methods."""
    for name, value in vars(module).items():
        members = [(name, value)]
        if isinstance(value, type) and value.__module__ == module.__name__:
            members = [(name + "." + k, v) for k, v in vars(value).items()]
        for qualname, member in members:
            member = getattr(member, "__func__", member)
            if type(member).__name__ == "native_function":
                yield qualname, member


@pytest.mark.parametrize("module_name, by_position", MODULES,
                         ids=[m.rsplit(".", 1)[1] for m, _ in MODULES])
def test_positional_only_where_declared(module_name, by_position):
    module = importlib.import_module(module_name)
    found = {}
    for qualname, f in native_functions(module):
        kinds = [p.kind for p in inspect.signature(f).parameters.values()]
        found[qualname] = inspect.Parameter.POSITIONAL_ONLY in kinds
    assert found, "no native function found"
    assert {name for name, only in found.items() if only} == by_position
    for name in by_position:
        with pytest.raises(TypeError) as info:
            getattr(module, name)(**{next(iter(inspect.signature(getattr(module, name))
                                               .parameters)): "x"})
        assert str(info.value) == "%s() takes no keyword arguments" % name


def test_one_parameter_function_binds_as_a_def(tmp_path):
    import tarquel.morvane.readers.image_feeder as feeder
    path = tmp_path / "label_list.txt"
    path.write_text("0:cat\n", encoding="utf-8")
    assert feeder._read_classes(csv_file=str(path)) == {"cat": 0}
    assert str(inspect.signature(feeder._read_classes)) == "(csv_file)"
    reference = python_def("_read_classes(csv_file)")
    for args, kwargs in [((), {}), ((str(path), 1), {}), ((), {"path": str(path)}),
                         ((str(path),), {"csv_file": str(path)})]:
        assert raised(feeder._read_classes, *args, **kwargs) == raised(reference, *args, **kwargs)
