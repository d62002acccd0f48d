"""Native functions, methods and instances of native classes pickle as their Python kin do."""

import pickle
import random
import textwrap

import numpy as np
import pytest

from tarquel.morvane._testing import layer_probe as probe
from tarquel.morvane.utils import policy_tools

PROBE = probe.__name__


@pytest.mark.parametrize("f", [
    probe.keywords, probe.one, probe.make_scaler, policy_tools.trace_trial_sched,
    probe.SetEncoder.default, probe.SetEncoder.__init__, probe.SetEncoder.is_set,
    policy_tools.trial_result.dump_best_policy,
], ids=lambda f: f.__qualname__)
def test_functions_and_methods_pickle_by_qualified_name(f):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(f, protocol)) is f


def test_bound_methods_pickle_with_their_instance():
    compact = pickle.loads(pickle.dumps(probe.SetEncoder.compact))
    assert compact.__self__ is probe.SetEncoder and compact.__func__ is probe.SetEncoder.compact.__func__
    default = pickle.loads(pickle.dumps(probe.SetEncoder(sort_sets=False).default))
    assert type(default.__self__) is probe.SetEncoder and default.__self__.sort_sets is False


def test_instances_unpickle_in_another_process(python):
    image = np.arange(8 * 8, dtype=np.uint8).reshape(8, 8)
    objects = [probe.SetEncoder(sort_sets=False, indent=1), probe.Squares(4, offset=3),
               probe.Holes(2, 3, fill_value=9), probe.keywords, probe.SetEncoder.compact]
    code = textwrap.dedent(f"""
        import pickle, random, sys
        import numpy as np
        encoder, squares, holes, keywords, compact = pickle.loads(bytes.fromhex(sys.stdin.read()))
        assert type(encoder).__module__ == "{PROBE}", type(encoder)
        random.seed(1)
        image = np.arange(64, dtype=np.uint8).reshape(8, 8)
        print(pickle.dumps([encoder.encode([{{1}}]), encoder.sort_sets, list(squares),
                            squares.offset, holes(image=image)["image"].tolist(),
                            keywords(1, c=2), type(compact()).__name__]).hex())
    """)
    result = python(code, input=pickle.dumps(objects).hex())
    assert result.returncode == 0, result.stderr
    random.seed(1)
    expected = [objects[0].encode([{1}]), False, [(0, 3), (1, 4), (2, 7), (3, 12)], 3,
                objects[2](image=image)["image"].tolist(), (1, 2, 2, 4), "SetEncoder"]
    assert pickle.loads(bytes.fromhex(result.stdout.strip())) == expected


def test_dataloader_with_spawned_workers(python):
    code = textwrap.dedent(f"""
        import json
        from torch.utils.data import DataLoader
        from {PROBE} import Squares
        loader = DataLoader(Squares(10, offset=1), batch_size=3, num_workers=2,
                            multiprocessing_context="spawn")
        print(json.dumps([[column.tolist() for column in batch] for batch in loader]))
    """)
    result = python(code, timeout=300)
    assert result.returncode == 0, result.stderr
    indices = list(range(10))
    expected = [[indices[i:i + 3], [k * k + 1 for k in indices[i:i + 3]]] for i in range(0, 10, 3)]
    assert result.stdout.strip() == __import__("json").dumps(expected)
