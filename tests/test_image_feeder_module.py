"""image_feeder as a module: what loading does, its names and signatures, and
the behaviour with assertions disabled."""

import inspect
import textwrap

import tarquel.morvane.readers.image_feeder as feeder
from image_feeder_data import MODULE

BINDINGS = ["re", "os", "np", "six", "cv2", "torch", "transforms", "Image", "ImageFile",
            "MorvaneTransform"]
PUBLIC = ["PicRecord", "PicReader", "_read_classes", "_parse", "PbaAugment", "scale_crop",
          "inception_preproccess", "tarquel_preproccess", "get_transform", "get_loaders"]


def test_attributes_in_load_order():
    names = [n for n in vars(feeder) if not (n.startswith("__") and n.endswith("__"))]
    assert names == BINDINGS + ["__imagenet_stats"] + PUBLIC
    stats = vars(feeder)["__imagenet_stats"]
    assert list(stats) == ["mean", "std"]
    assert stats == {"mean": [0.485, 0.456, 0.406], "std": [0.229, 0.224, 0.225]}
    for name in PUBLIC:
        assert getattr(feeder, name).__module__ == MODULE


def test_signatures():
    assert str(inspect.signature(feeder.PicReader)) == (
        "(root_path, list_file, meta=False, transform=None, class_to_id_dict=None, "
        "cache_img=False, **kwargs)")
    assert str(inspect.signature(feeder.PbaAugment)) == (
        "(input_size=224, scale_size=256, normalize=None, pre_transform=True, **kwargs)")
    assert str(inspect.signature(feeder.get_transform)) == (
        "(augment=True, mode='normal', input_size=224, scale_size=256, **kwargs)")
    assert str(inspect.signature(feeder.get_loaders)) == (
        "(input_size, scale_size, workers=1, val_batch_size=16, train_batch_size=16, "
        "train_data_root='', val_data_root='', train_list='', val_list='', val_shuffle=False, "
        "train_shuffle=True, transform_mode='normal', val_mode='crop', morvane_file=None, "
        "hp_policy_epochs=200, epoch_nums=0, is_train=True, use_class_map=False, "
        "cache_img=False, **kwargs)")


def test_loading_accepts_truncated_images_process_wide(python):
    result = python(textwrap.dedent("""
        from PIL import ImageFile
        before = ImageFile.LOAD_TRUNCATED_IMAGES
        import tarquel.morvane.readers.image_feeder
        print(before, ImageFile.LOAD_TRUNCATED_IMAGES)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False True\n"


def test_with_assertions_disabled(python, tmp_path):
    (tmp_path / "a.jpg").write_bytes(b"")
    (tmp_path / "list.txt").write_text("a.jpg 1 extra\n")
    result = python(textwrap.dedent("""
        import os
        import tarquel.morvane.readers.image_feeder as f
        root, lst = os.getcwd(), os.path.join(os.getcwd(), "list.txt")
        def attempt(call):
            try:
                return repr(call())
            except Exception as e:
                return type(e).__name__ + ":" + str(e).split("'")[1]
        r = f.PicReader(root, lst, conf={})
        print([p._data for p in r.pic_list])
        print(f.get_transform(augment=True, mode="tta"))
        print(attempt(lambda: f.get_loaders(8, 10, conf={})))
        print(attempt(lambda: f.get_loaders(8, 10, val_list=lst, train_list=None, conf={},
                                            val_data_root=root)))
        _, val = f.get_loaders(8, 10, val_list=lst, use_class_map=True, is_train=False,
                               conf={}, val_mode="no_crop")
        print(val.dataset.class_to_id_dict)
    """), "-O", cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    lines = [l for l in result.stdout.splitlines() if not l.startswith(("t_list:", "PicReader::"))]
    assert lines == ["[['a.jpg', '1']]", "None", "UnboundLocalError:val_data",
                     "UnboundLocalError:train_data", "{}"]
