"""The search experiment: start-up, run preparation, search spec and failures."""

import os

import pytest

from experiment_data import PBA, FastAA, make_conf, runner  # noqa: F401 (fixture)
from tarquel.morvane.experiment.experiment import MorvaneExperiment
from tarquel.morvane.utils import policy_tools

METHODS = ["convert_data_spec", "convert_task_spec", "convert_search_space_spec",
           "get_custom_stopper", "get_search_spec", "result_export", "_search", "_train"]


def test_start_up_binds_names_in_order():
    from tarquel.morvane.experiment import search_runner as sr
    from tarquel.morvane.data import box_corpus, label_corpus
    names = [k for k in vars(sr) if not k.startswith("__")]
    assert names == ["os", "set_env_flags", "MorvaneExperiment", "label_corpus_converter",
                     "box_corpus_converter", "CustomStopper", "get_best_policy",
                     "trace_trial_sched", "trial_result", "automl_proto_analyze",
                     "RayMorvaneExperiment"]
    assert sr.os is os and sr.MorvaneExperiment is MorvaneExperiment
    assert sr.label_corpus_converter is label_corpus.label_corpus_converter
    assert sr.box_corpus_converter is box_corpus.box_corpus_converter
    for name in ["get_best_policy", "trace_trial_sched", "trial_result", "automl_proto_analyze"]:
        assert getattr(sr, name) is getattr(policy_tools, name)


def test_experiment_class_shape():
    from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment as cls
    assert cls.__bases__ == (MorvaneExperiment,) and type(cls) is type(MorvaneExperiment)
    assert cls.__doc__ is None and cls.__init__ is MorvaneExperiment.__init__
    own = [k for k in vars(cls) if not k.startswith("__")]
    assert own == METHODS
    assert set(vars(cls)) - set(METHODS) <= {"__module__", "__qualname__", "__doc__"}
    assert cls.__module__ == "tarquel.morvane.experiment.search_runner"


@pytest.mark.parametrize("before, after", [
    (None, "1"), ("0", "0"), ("", ""),
], ids=["unset", "zero", "empty"])
def test_environment_flag_at_import(python, before, after):
    code = ("import os\n"
            "{}\n"
            "import tarquel.morvane.experiment.search_runner\n"
            "print(repr(os.environ['RLLIB_TEST_NO_TF_IMPORT']))").format(
        "os.environ.pop('RLLIB_TEST_NO_TF_IMPORT', None)" if before is None
        else "os.environ['RLLIB_TEST_NO_TF_IMPORT'] = %r" % before)
    run = python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == repr(after)


def test_environment_flag_set_before_the_experiment_base_loads(python):
    # A base module that fails to import still sees the flag: set first, stays set.
    code = ("import os, sys, types\n"
            "os.environ.pop('RLLIB_TEST_NO_TF_IMPORT', None)\n"
            "class Finder:\n"
            "    def find_spec(self, name, path=None, target=None):\n"
            "        if name == 'tarquel.morvane.experiment.experiment':\n"
            "            print('base', os.environ.get('RLLIB_TEST_NO_TF_IMPORT'))\n"
            "            raise ImportError('no base here')\n"
            "sys.meta_path.insert(0, Finder())\n"
            "try:\n"
            "    import tarquel.morvane.experiment.search_runner\n"
            "except ImportError as e:\n"
            "    print('failed', os.environ.get('RLLIB_TEST_NO_TF_IMPORT'))\n")
    run = python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:2] == ["base 1", "failed 1"]


def test_set_env_flags(monkeypatch):
    from tarquel.morvane.experiment.search_runner import set_env_flags
    for name in ("MORVANE_T_A", "MORVANE_T_B", "MORVANE_T_C"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("MORVANE_T_EMPTY", "")
    assert set_env_flags(MORVANE_T_A=1, MORVANE_T_B=None, MORVANE_T_EMPTY=5,
                         MORVANE_T_C=0.5) is None
    assert [os.environ[n] for n in ("MORVANE_T_A", "MORVANE_T_B", "MORVANE_T_EMPTY",
                                    "MORVANE_T_C")] == ["1", "None", "", "0.5"]
    with pytest.raises(TypeError):
        set_env_flags({"MORVANE_T_A": 1})


def test_search_classification_main_road(runner, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    conf = make_conf(str(tmp_path / "ws"), model_yaml="configs/m.yaml")
    data_config = conf["data_config"]
    algo = PBA()
    experiment = runner.RayMorvaneExperiment(conf, algo)
    assert experiment._search() == ("export", id(conf))

    (args, kwargs), = runner.label_corpus_converter.calls
    assert args == () and list(kwargs) == ["workspace", "data_config"]
    assert kwargs["workspace"] == str(tmp_path / "ws") and kwargs["data_config"] is data_config
    assert runner.box_corpus_converter.calls == []
    assert os.path.isdir(tmp_path / "ws")

    spec = experiment.search_spec
    (fitted, seen), = algo.fitted
    assert fitted is spec and algo.exported == [conf]
    assert list(spec) == ["resources_per_trial", "stop", "config", "local_dir", "checkpoint_freq"]
    assert spec["resources_per_trial"] == {"cpu": 2, "gpu": 0}
    assert spec["config"] is conf and spec["local_dir"] == str(tmp_path / "ws")
    assert spec["checkpoint_freq"] == 0 and type(spec["checkpoint_freq"]) is int
    assert spec["stop"].kwargs == {"use_early_stopping": False, "epochs": 3}

    task = conf["task_config"]
    assert data_config["classifier_type"] == "single_label"
    assert task["reward_attr"] == "val_acc"
    assert task["model_type"] == "model_classifer_dorvex.ModelClassiferPellam"
    assert conf["cwd"] == os.getcwd()
    assert task["classifier"]["model_yaml"] == os.path.join(os.getcwd(), "configs/m.yaml")
    space = conf["search_space"]
    assert space["local_init"] is True and space["morvane_mode"] == "PBA"
    assert space["operators"] == ["Rotate", "Cutout"] and len(space["hp_policy_index"]) == 4
    assert conf["passenger"] == {"kept": True}
    assert seen == conf  # ray_fit saw the configuration fully prepared


def test_search_detection_main_road(runner, tmp_path):
    conf = make_conf(str(tmp_path / "ws"), task_type="detector", model_type="mine.Model")
    experiment = runner.RayMorvaneExperiment(conf, FastAA())
    experiment._search()
    (args, kwargs), = runner.box_corpus_converter.calls
    assert args == () and kwargs == {"workspace": str(tmp_path / "ws"),
                                     "data_config": conf["data_config"]}
    assert runner.label_corpus_converter.calls == []
    assert "classifier_type" not in conf["data_config"]
    task = conf["task_config"]
    assert task["reward_attr"] == "val_map"
    assert task["model_type"] == "model_detector_tamlin.ModelDetector"
    space = conf["search_space"]
    assert space["morvane_mode"] == "FastAA" and "hp_policy_index" not in space


@pytest.mark.parametrize("section, task, classifier_type, model_type", [
    ({}, {}, "single_label", "model_classifer_dorvex.ModelClassiferPellam"),
    ({"classifier_type": "multi_labels"}, {"model_type": None}, "multi_labels", None),
    ({}, {"model_type": "mine.Model"}, "single_label", "mine.Model"),
], ids=["defaults", "multi-label-model-none", "model-given"])
def test_classification_type_and_model_type(runner, tmp_path, section, task, classifier_type,
                                            model_type):
    conf = make_conf(str(tmp_path), **section)
    conf["task_config"].update(task, reward_attr="loss")
    runner.RayMorvaneExperiment(conf, PBA())._search()
    assert conf["data_config"]["classifier_type"] == classifier_type
    assert conf["task_config"]["model_type"] == model_type
    assert conf["task_config"]["reward_attr"] == "val_acc"


@pytest.mark.parametrize("model_yaml, expected", [
    ("configs/m.yaml", lambda cwd: cwd + "/configs/m.yaml"),
    ("./m.yaml", lambda cwd: cwd + "/./m.yaml"),
    ("/abs/m.yaml", lambda cwd: "/abs/m.yaml"),
    ("", lambda cwd: cwd + "/"),
], ids=["relative", "dot-kept", "absolute", "empty"])
def test_model_yaml_joined_to_cwd(runner, tmp_path, monkeypatch, model_yaml, expected):
    monkeypatch.chdir(tmp_path)
    conf = make_conf("ws", model_yaml=model_yaml)
    runner.RayMorvaneExperiment(conf, PBA()).convert_task_spec()
    assert conf["task_config"]["classifier"]["model_yaml"] == expected(os.getcwd())


def test_no_model_yaml_key_gains_none(runner, tmp_path):
    conf = make_conf(str(tmp_path))
    runner.RayMorvaneExperiment(conf, PBA()).convert_task_spec()
    assert "model_yaml" not in conf["task_config"]["classifier"]


@pytest.mark.parametrize("section, expected", [
    ({}, {"use_early_stopping": False, "epochs": 3}),
    ({"early_stopper": None}, {"use_early_stopping": False, "epochs": 3}),
    ({"early_stopper": {"reward_attr": "val_acc"}},
     {"use_early_stopping": True, "reward_attr": "val_acc", "epochs": 3, "baseline": 0.1,
      "patience": 30, "min_delta": 0.001}),
    ({"early_stopper": {"reward_attr": "r", "baseline": 0, "patience": 2, "min_delta": 0.5}},
     {"use_early_stopping": True, "reward_attr": "r", "epochs": 3, "baseline": 0,
      "patience": 2, "min_delta": 0.5}),
], ids=["absent", "none", "defaults", "given"])
def test_custom_stopper_keywords(runner, tmp_path, section, expected):
    conf = make_conf(str(tmp_path), **section)
    stopper = runner.RayMorvaneExperiment(conf, PBA()).get_custom_stopper(conf)
    assert list(stopper.kwargs.items()) == list(expected.items())
    assert type(stopper.kwargs.get("patience", 0)) is int


def test_custom_stopper_reads_its_argument(runner, tmp_path):
    own = make_conf(str(tmp_path), epochs=1)
    other = make_conf(str(tmp_path), task_type="detector", epochs=9)
    stopper = runner.RayMorvaneExperiment(own, PBA()).get_custom_stopper(other)
    assert stopper.kwargs["epochs"] == 9


def test_real_stopper_made_by_default(tmp_path):
    from tarquel.morvane.experiment import search_runner as sr
    from tarquel.morvane.utils.callbacks import CustomStopper
    conf = make_conf(str(tmp_path), early_stopper={"reward_attr": "val_acc"})
    stopper = sr.RayMorvaneExperiment(conf, PBA()).get_custom_stopper(conf)
    assert type(stopper) is CustomStopper
    assert (stopper.epochs, stopper.patience, stopper.reward_attr) == (3, 30, "val_acc")


def test_train_without_search_space(runner, tmp_path):
    conf = make_conf(str(tmp_path / "ws"))
    conf["search_space"] = None
    algo = FastAA()
    experiment = runner.RayMorvaneExperiment(conf, algo)
    assert experiment._train() is None
    (spec, _), = algo.fitted
    assert spec is experiment.search_spec and spec["config"]["search_space"] is None
    assert algo.exported == []


def test_train_prepares_a_given_search_space(runner, tmp_path):
    conf = make_conf(str(tmp_path))
    runner.RayMorvaneExperiment(conf, PBA())._train()
    assert "hp_policy_index" in conf["search_space"]


def test_resources_only_cpu_and_gpu(runner, tmp_path):
    conf = make_conf(str(tmp_path))
    conf["resource_config"] = {"gpu": 1, "memory": 5, "cpu": 4}
    spec = runner.RayMorvaneExperiment(conf, PBA()).get_search_spec()
    assert list(spec["resources_per_trial"].items()) == [("cpu", 4), ("gpu", 1)]


def test_spec_config_is_the_configuration(runner, tmp_path):
    conf = make_conf(str(tmp_path))
    experiment = runner.RayMorvaneExperiment(conf, PBA())
    spec = experiment.get_search_spec()
    conf["late"] = 1
    assert spec["config"]["late"] == 1


def test_relative_workspace_created_with_parents(runner, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    conf = make_conf("a/b/ws")
    spec = runner.RayMorvaneExperiment(conf, PBA()).get_search_spec()
    assert os.path.isdir(tmp_path / "a" / "b" / "ws") and spec["local_dir"] == "a/b/ws"


def test_existing_workspace_used_unchanged(runner, tmp_path):
    (tmp_path / "keep.txt").write_text("x")
    conf = make_conf(str(tmp_path) + "/")
    spec = runner.RayMorvaneExperiment(conf, PBA()).get_search_spec()
    assert spec["local_dir"] == str(tmp_path) + "/" and (tmp_path / "keep.txt").exists()


@pytest.mark.parametrize("blocked", ["file", "file/below"])
def test_workspace_that_cannot_be_made(runner, tmp_path, blocked):
    (tmp_path / "file").write_text("x")
    workspace = str(tmp_path / blocked)
    conf = make_conf(workspace)
    with pytest.raises(AssertionError) as caught:
        runner.RayMorvaneExperiment(conf, PBA()).get_search_spec()
    assert caught.value.args == ("mkdir -p {} error".format(workspace),)
    assert isinstance(caught.value.__context__, OSError)
    assert runner.label_corpus_converter.calls == []


# Light stand-ins for the package modules the experiment imports, so an
# optimised interpreter (which finds no cached bytecode of the data stack)
# starts quickly; the run below calls none of them.
LIGHT_IMPORTS = (
    "import sys, types\n"
    "for name, attrs in [('data.label_corpus', ['label_corpus_converter']),\n"
    "                    ('data.box_corpus', ['box_corpus_converter']),\n"
    "                    ('utils.policy_tools', ['get_best_policy', 'trace_trial_sched',\n"
    "                                            'trial_result', 'automl_proto_analyze'])]:\n"
    "    module = types.ModuleType('tarquel.morvane.' + name)\n"
    "    for attr in attrs:\n"
    "        setattr(module, attr, None)\n"
    "    sys.modules[module.__name__] = module\n")


def test_workspace_made_when_optimised(python, tmp_path):
    workspace = str(tmp_path / "x" / "ws")
    code = LIGHT_IMPORTS + (
        "from tarquel.morvane.experiment import search_runner as sr\n"
        "class PBA:\n"
        "    def ray_fit(self, spec): print('fit', spec['local_dir'])\n"
        "sr.label_corpus_converter = lambda **kw: None\n"
        "conf = {'task_config': {'run_mode': 'ray', 'workspace': %r,\n"
        "        'task_type': 'classifier', 'classifier': {'epochs': 1}},\n"
        "        'data_config': {}, 'resource_config': {'cpu': 1, 'gpu': 0},\n"
        "        'search_space': None}\n"
        "sr.RayMorvaneExperiment(conf, PBA())._train()\n") % workspace
    run = python(code, "-O")
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "fit " + workspace and os.path.isdir(workspace)


def test_experiment_class_made_through_the_base_metaclass(python):
    # A deployment's base may carry its own metaclass (an ABC, say).
    code = LIGHT_IMPORTS + (
        "import abc\n"
        "base = types.ModuleType('tarquel.morvane.experiment.experiment')\n"
        "class MorvaneExperiment(abc.ABC):\n"
        "    subclasses = []\n"
        "    def __init__(self, conf, algo):\n"
        "        self.conf, self.algo = conf, algo\n"
        "    def __init_subclass__(cls, **kwargs):\n"
        "        MorvaneExperiment.subclasses.append(cls.__name__)\n"
        "base.MorvaneExperiment = MorvaneExperiment\n"
        "sys.modules[base.__name__] = base\n"
        "from tarquel.morvane.experiment.search_runner import RayMorvaneExperiment as cls\n"
        "print(type(cls).__name__, MorvaneExperiment.subclasses, cls.__mro__[1] is "
        "MorvaneExperiment)\n")
    run = python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ABCMeta ['RayMorvaneExperiment'] True"


def without(path):
    """Deletes the key at `path` (a tuple of keys) from the configuration."""
    def change(conf):
        node = conf
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


def setting(path, value):
    def change(conf):
        node = conf
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


# (id, change, run, error, message, (workspace made, converter calls, cwd written,
#  search space prepared, ray_fit called))
FAILURES = [
    ("no-task-section", without(["task_config"]), "_search", KeyError, None,
     (False, 0, False, False, False)),
    ("no-workspace", without(["task_config", "workspace"]), "_search", KeyError, None,
     (False, 0, False, False, False)),
    ("workspace-none", setting(["task_config", "workspace"], None), "_search", AssertionError,
     "task_config workspace:None should not none", (False, 0, False, False, False)),
    ("no-data-section", without(["data_config"]), "_search", KeyError, None,
     (True, 0, False, False, False)),
    ("no-task-type", without(["task_config", "task_type"]), "_search", KeyError, None,
     (True, 0, False, False, False)),
    ("unknown-task-type", setting(["task_config", "task_type"], "segmenter"), "_search",
     NotImplementedError, None, (True, 0, False, False, False)),
    ("no-classifier-section", without(["task_config", "classifier"]), "_search", KeyError, None,
     (True, 0, False, False, False)),
    ("model-yaml-none", setting(["task_config", "classifier", "model_yaml"], None), "_search",
     TypeError, None, (True, 1, True, False, False)),
    ("no-search-space-key", without(["search_space"]), "_search", KeyError, None,
     (False, 0, False, False, False)),
    ("no-search-space-key-train", without(["search_space"]), "_train", KeyError, None,
     (True, 1, True, False, False)),
    ("no-run-mode", without(["task_config", "run_mode"]), "_search", KeyError, None,
     (True, 1, True, False, False)),
    ("run-mode-local", setting(["task_config", "run_mode"], "local"), "_search", AssertionError,
     "run_mode:local must not use local policy init", (True, 1, True, False, False)),
    ("no-epochs", without(["task_config", "classifier", "epochs"]), "_search", KeyError, None,
     (True, 1, True, True, False)),
    ("early-stopper-empty", setting(["task_config", "classifier", "early_stopper"], {}),
     "_search", KeyError, None, (True, 1, True, True, False)),
    ("no-resources", without(["resource_config"]), "_search", KeyError, None,
     (True, 1, True, True, False)),
    ("no-gpu", without(["resource_config", "gpu"]), "_search", KeyError, None,
     (True, 1, True, True, False)),
    ("search-space-none", setting(["search_space"], None), "_search", AssertionError, None,
     (False, 0, False, False, False)),
]


@pytest.mark.parametrize("change, run, error, message, state",
                         [row[1:] for row in FAILURES], ids=[row[0] for row in FAILURES])
def test_failures_and_what_they_leave(runner, tmp_path, change, run, error, message, state):
    workspace = str(tmp_path / "ws")
    conf = make_conf(workspace)
    change(conf)
    algo = PBA()
    with pytest.raises(error) as caught:
        getattr(runner.RayMorvaneExperiment(conf, algo), run)()
    assert caught.value.args == ((message,) if message else caught.value.args)
    if error is AssertionError and message is None:
        assert caught.value.args == ()
    space = conf.get("search_space")
    assert (os.path.isdir(workspace), len(runner.label_corpus_converter.calls), "cwd" in conf,
            isinstance(space, dict) and "hp_policy" in space, bool(algo.fitted)) == state


def test_partial_search_space_left_in_configuration(runner, tmp_path):
    conf = make_conf(str(tmp_path))
    del conf["task_config"]["run_mode"]
    with pytest.raises(KeyError, match="run_mode"):
        runner.RayMorvaneExperiment(conf, FastAA())._search()
    assert conf["search_space"]["local_init"] is True
    assert conf["search_space"]["morvane_mode"] == "FastAA"


def test_detection_without_its_section_fails_after_conversion(runner, tmp_path):
    conf = make_conf(str(tmp_path), task_type="detector")
    del conf["task_config"]["detector"]
    with pytest.raises(KeyError, match="detector"):
        runner.RayMorvaneExperiment(conf, PBA())._search()
    assert len(runner.box_corpus_converter.calls) == 1
    task = conf["task_config"]
    assert task["reward_attr"] == "val_map" and "model_type" in task and "cwd" in conf


def test_steps_reached_through_the_instance(runner, tmp_path):
    order = []

    class Traced(runner.RayMorvaneExperiment):
        def convert_data_spec(self):
            order.append("data")

        def convert_task_spec(self):
            order.append("task")
            super().convert_task_spec()

        def convert_search_space_spec(self):
            order.append("space")

        def get_custom_stopper(self, conf):
            order.append("stop")
            return "stopper"

        def result_export(self):
            order.append("export")
            return "mine"

    conf = make_conf(str(tmp_path))
    assert Traced(conf, PBA())._search() == "mine"
    assert order == ["data", "task", "space", "stop", "export"]
    assert conf["search_space"] == {"operator_space": ["Rotate", "Cutout"]}
    assert runner.label_corpus_converter.calls == []


def test_globals_read_at_each_call(runner, tmp_path, monkeypatch):
    seen = []
    monkeypatch.setattr(runner, "automl_proto_analyze",
                        lambda section, run_mode: seen.append(run_mode) or {"prepared": 1})
    conf = make_conf(str(tmp_path))
    runner.RayMorvaneExperiment(conf, PBA()).convert_search_space_spec()
    assert seen == ["ray"] and conf["search_space"] == {"prepared": 1}
