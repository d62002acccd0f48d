"""The base class of the search algorithms."""

import pytest


def test_module_attributes_and_logger(python):
    # In a fresh interpreter: importing creates the logger and logs nothing.
    run = python(
        "import logging\n"
        "records = []\n"
        "class Keep(logging.Handler):\n"
        "    def emit(self, record): records.append(record)\n"
        "logging.getLogger().addHandler(Keep())\n"
        "logging.getLogger().setLevel(logging.DEBUG)\n"
        "from tarquel.morvane.algo import basic\n"
        "print([k for k in vars(basic) if not k.startswith('__')])\n"
        "print(basic.logging is logging, basic.logger is logging.getLogger(basic.__name__))\n"
        "print(basic.__name__ in logging.Logger.manager.loggerDict, len(records))\n")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:3] == ["['logging', 'logger', 'BasicAlgo']", "True True",
                                          "True 0"]


def test_class_shape_and_documentation():
    from tarquel.morvane.algo.basic import BasicAlgo
    assert BasicAlgo.__bases__ == (object,)
    assert BasicAlgo.__doc__ == "Trains an instance of the Model class."
    assert [k for k in vars(BasicAlgo) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "fit"]
    for name in ("perturbation_interval", "num_samples"):
        assert name in BasicAlgo.__init__.__doc__
    for name in ("search_space", "run_mode", "Returns"):
        assert name in BasicAlgo.fit.__doc__


@pytest.mark.parametrize("kwargs", [
    {}, {"perturbation_interval": 3, "num_samples": 8}, {"anything": object()},
], ids=["none", "documented", "other"])
def test_constructor_keywords_only_and_stores_nothing(kwargs):
    from tarquel.morvane.algo.basic import BasicAlgo
    assert vars(BasicAlgo(**kwargs)) == {}


def test_constructor_refuses_positional():
    from tarquel.morvane.algo.basic import BasicAlgo
    with pytest.raises(TypeError):
        BasicAlgo(1)


@pytest.mark.parametrize("args, kwargs", [
    (({},), {}), (({},), {"run_mode": "local"}), ((), {"search_space": None}),
    ((None, "ray"), {}),
], ids=["space", "run-mode-keyword", "space-keyword", "both-positional"])
def test_fit_unimplemented(args, kwargs):
    from tarquel.morvane.algo.basic import BasicAlgo
    with pytest.raises(NotImplementedError) as caught:
        BasicAlgo().fit(*args, **kwargs)
    assert caught.value.args == ()


@pytest.mark.parametrize("args, kwargs", [
    ((), {}), (({},), {"other": 1}), (({}, "ray", 3), {}),
], ids=["no-space", "unknown-keyword", "too-many"])
def test_fit_bad_arguments(args, kwargs):
    from tarquel.morvane.algo.basic import BasicAlgo
    with pytest.raises(TypeError):
        BasicAlgo().fit(*args, **kwargs)


def test_derived_algorithm():
    from tarquel.morvane.algo.basic import BasicAlgo

    class Algo(BasicAlgo):
        def fit(self, search_space, run_mode="ray"):
            return search_space, run_mode

    assert Algo(num_samples=2).fit("s") == ("s", "ray")
