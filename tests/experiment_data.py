"""Recorders and configurations for the search experiment's tests."""

import copy

import pytest


class Recorder:
    """A callable that records its calls and returns `result(*args, **kwargs)`."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result(*args, **kwargs) if self.result else None


class StopperRecorder:
    """Stands in for CustomStopper: keeps the keywords it was built with."""

    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        StopperRecorder.made.append(self)


class AlgoRecorder:
    """An algorithm object: records ray_fit's spec and result_export's configuration."""

    def __init__(self):
        self.fitted = []
        self.exported = []

    def ray_fit(self, search_spec):
        self.fitted.append((search_spec, copy.deepcopy(search_spec["config"])))
        return "ignored"

    def result_export(self, conf):
        self.exported.append(conf)
        return ("export", id(conf))


class PBA(AlgoRecorder):
    pass


class FastAA(AlgoRecorder):
    pass


def make_conf(workspace, task_type="classifier", **task_section):
    """A complete experiment configuration for `task_type`."""
    section = {"epochs": 3}
    section.update(task_section)
    return {
        "task_config": {"run_mode": "ray", "workspace": workspace, "task_type": task_type,
                        task_type: section},
        "data_config": {"train_ann_file": "train.txt", "val_ann_file": "val.txt"},
        "resource_config": {"cpu": 2, "gpu": 0},
        "search_space": {"operator_space": ["Rotate", "Cutout"]},
        "passenger": {"kept": True},
    }


@pytest.fixture
def runner(monkeypatch):
    """search_runner with recorders bound in place of the converters and the stopper."""
    from tarquel.morvane.experiment import search_runner as sr
    monkeypatch.setattr(sr, "label_corpus_converter", Recorder())
    monkeypatch.setattr(sr, "box_corpus_converter", Recorder())
    monkeypatch.setattr(sr, "CustomStopper", StopperRecorder)
    StopperRecorder.made = []
    return sr
