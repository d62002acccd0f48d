"""get_loaders: the validation and training data loaders, in the calling
process and with worker processes under fork and spawn."""

import os

import pytest
import torch
from torchvision import transforms as T

import tarquel.morvane.readers.image_feeder as feeder
from image_feeder_data import MODULE, Dataset, RecordingPolicy, pba_document, write_text

CONF = {"train_type": "single_label", "class_num": 3}


@pytest.fixture
def data(tmp_path):
    d = Dataset(tmp_path)
    d.train = d.labelled(count=6, name="train.txt", size=(14, 12))
    d.val = d.labelled(count=4, name="val.txt", size=(14, 12), prefix="val")
    return d


def loaders(data, **kwargs):
    for key, value in (("conf", CONF), ("train_data_root", str(data.root)),
                       ("val_data_root", str(data.root)), ("train_list", data.train),
                       ("val_list", data.val)):
        kwargs.setdefault(key, value)
    return feeder.get_loaders(8, 10, **kwargs)


def batches(loader):
    return [(tuple(x.shape), y.tolist()) for x, y in loader]


def test_crop_mode_in_the_calling_process(data, capsys):
    train, val = loaders(data, workers=0, transform_mode="crop", train_batch_size=4,
                         val_batch_size=3, train_shuffle=False)
    assert (train.batch_size, train.num_workers, train.pin_memory) == (4, 0, True)
    assert isinstance(train.sampler, torch.utils.data.SequentialSampler)
    assert batches(val) == [((3, 3, 8, 8), [0, 1, 2]), ((1, 3, 8, 8), [0])]
    assert batches(train) == [((4, 3, 8, 8), [0, 1, 2, 0]), ((2, 3, 8, 8), [1, 2])]
    steps = "t_list:%s" % ([T.Resize(10), T.CenterCrop(8), T.ToTensor(),
                            T.Normalize(mean=[0.485, 0.456, 0.406],
                                        std=[0.229, 0.224, 0.225])],)
    assert capsys.readouterr().out.splitlines() == [
        steps, "PicReader:: found 4 picture in `%s'" % data.val,
        steps, "PicReader:: found 6 picture in `%s'" % data.train]


def test_defaults(data, capsys):
    train, val = loaders(data)
    assert isinstance(train.sampler, torch.utils.data.RandomSampler)
    assert isinstance(val.sampler, torch.utils.data.SequentialSampler)
    assert (train.batch_size, val.batch_size, train.num_workers) == (16, 16, 1)
    # The default training mode "normal" is the inception-style pipeline.
    assert str(train.dataset.transform) == str(feeder.inception_preproccess(8))
    assert val.dataset.class_to_id_dict == {} and train.dataset.cache_img is False


def test_without_training(data, capsys):
    train, val = feeder.get_loaders(8, 10, val_data_root=str(data.root), val_list=data.val,
                                    is_train=False, train_list=None, transform_mode="morvane",
                                    conf=CONF)
    assert train is None and len(val.dataset) == 4


def test_policy_mode_with_fork_workers(data, capsys):
    # Imported here, so the forked workers find the operators loaded.
    import tarquel.morvane.transform.ops.pixel_ops  # noqa: F401
    document = pba_document([[0.5, 0.3, 0.5, 0.3], [1.0, 1.0, 1.0, 0.5]])
    train, val = loaders(data, workers=2, transform_mode="morvane", policy=document,
                         hp_policy_epochs=2, train_batch_size=3, val_batch_size=4,
                         cache_img=True)
    train.multiprocessing_context = val.multiprocessing_context = "fork"
    pba = train.dataset.transform
    assert type(pba) is feeder.PbaAugment and pba.morvane_transform.train_epochs == 2
    for epoch in range(2):
        train.dataset.set_epoch(epoch)
        assert pba.morvane_transform.epoch == epoch
        got = batches(train)
        assert [shape for shape, _ in got] == [(3, 3, 8, 8)] * 2
        assert sorted(sum((labels for _, labels in got), [])) == [0, 0, 1, 1, 2, 2]
    assert batches(val) == [((4, 3, 8, 8), [0, 1, 2, 0])]


def test_policy_mode_with_spawn_workers(data, capsys):
    # Every worker is a fresh interpreter that gets the reader, its PbaAugment
    # and the policy transform pickled; a policy that applies nothing keeps
    # the workers from loading the operators.
    document = pba_document([[0.0, 0.3, 0.0, 0.3], [0.0, 1.0, 0.0, 0.5]])
    train, _ = loaders(data, workers=2, transform_mode="morvane", policy=document,
                       hp_policy_epochs=2, train_batch_size=3, train_shuffle=False)
    train.multiprocessing_context = "spawn"
    train.dataset.set_epoch(1)
    assert batches(train) == [((3, 3, 8, 8), [0, 1, 2]), ((3, 3, 8, 8), [0, 1, 2])]


def test_policy_transform_epochs(data, monkeypatch, capsys):
    monkeypatch.setattr(feeder, "MorvaneTransform", RecordingPolicy)
    RecordingPolicy.created.clear()
    train, _ = loaders(data, transform_mode="morvane", policy="p", morvane_file="m.json",
                       epoch_nums=9)
    [made] = RecordingPolicy.created
    assert (made.policy, made.stage, made.train_epochs) == ("p", "search", 200)
    train.dataset.set_epoch(5)
    train.dataset.reset_policy([0.1, 0.2])
    assert made.calls == [("set_epoch", 5), ("reset_policy", [0.1, 0.2])]
    with pytest.raises(KeyError, match="policy"):
        loaders(data, transform_mode="morvane")


def test_class_map(data, monkeypatch, capsys):
    names = Dataset(data.root / "names")
    lst = names.list_file(["%s %s" % (n, c) for n, c in
                           zip(names.images(["a.jpg", "b.jpg"]), ["cat", "dog"])])
    write_text(names.root / "label_list.txt", "0:dog\n1:cat\n")
    val_root = data.root / "val_root"
    val_root.mkdir()
    write_text(val_root / "label_list.txt", "5:dog\n6:cat\n")

    train, val = feeder.get_loaders(8, 10, train_data_root=str(names.root),
                                    val_data_root=str(val_root), train_list=lst,
                                    val_list=lst, use_class_map=True, conf=CONF, workers=0,
                                    train_shuffle=False, val_mode="no_crop")
    assert train.dataset.class_to_id_dict is val.dataset.class_to_id_dict
    assert train.dataset.class_to_id_dict == {"dog": 0, "cat": 1}
    assert train.dataset.root_path == str(names.root)

    _, val = feeder.get_loaders(8, 10, train_data_root=str(data.root), val_data_root=str(val_root),
                                val_list=lst, use_class_map=True, conf=CONF, is_train=False)
    assert val.dataset.class_to_id_dict == {"dog": 5, "cat": 6}

    monkeypatch.chdir(str(names.root))
    _, val = feeder.get_loaders(8, 10, val_list=lst, use_class_map=True, conf=CONF,
                                is_train=False)
    assert val.dataset.class_to_id_dict == {"dog": 0, "cat": 1}
    monkeypatch.chdir(str(data.root))
    with pytest.raises(AssertionError) as info:
        feeder.get_loaders(8, 10, val_list=lst, use_class_map=True, conf=CONF)
    assert info.value.args == ()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"val_list": ""}, AssertionError, "val_list: is not exist"),
    ({"val_list": None}, AssertionError, "val_list:None is not exist"),
    ({"train_list": None}, AssertionError, "train_list:None is not exist"),
    ({"train_list": ""}, FileNotFoundError, None),
    ({"conf": None}, KeyError, "'conf'"),
    ({"val_mode": "inception"}, UnboundLocalError, None),
    ({"transform": None}, TypeError,
     MODULE + ".PicReader() got multiple values for keyword argument 'transform'"),
], ids=["val-empty", "val-none", "train-none", "train-empty", "no-conf", "val-inception",
        "named-twice"])
def test_failures(data, capsys, kwargs, error, message):
    kw = dict(train_data_root=str(data.root), val_data_root=str(data.root),
              train_list=data.train, val_list=data.val, conf=CONF)
    kw.update(kwargs)
    if kw["conf"] is None:
        del kw["conf"]
    with pytest.raises(error) as info:
        feeder.get_loaders(8, 10, **kw)
    if message is not None:
        assert str(info.value) == message


def test_further_keywords_reach_both_readers(data, capsys):
    lst = write_text(data.root / "semi.txt", "img/0.jpg;0\nimg/1.jpg;1\n")
    train, val = loaders(data, train_list=lst, val_list=lst, meta=True, delimiter=";",
                         transform_mode="no_crop", workers=0, unknown_option=1)
    for loader in (train, val):
        assert loader.dataset.meta is True
        assert [r.sub_path for r in loader.dataset.pic_list] == ["img/0.jpg", "img/1.jpg"]
    x, y, paths = next(iter(val))
    assert list(paths) == ["img/0.jpg", "img/1.jpg"] and y.tolist() == [0, 1]


def test_tta_validation_is_random(data, capsys):
    _, val = loaders(data, val_mode="tta", workers=0, is_train=False)
    torch.manual_seed(0)
    first = next(iter(val))[0]
    torch.manual_seed(1)
    assert not torch.equal(first, next(iter(val))[0])
