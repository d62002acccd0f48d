"""Cutout and rotation operators, their library operators and start-up."""

import random
import textwrap

import cv2
import numpy as np
import pytest
from albumentations.augmentations.transforms import CoarseDropout, Rotate
from PIL import Image

from tarquel.morvane.transform.ops import aug_utils
from tarquel.morvane.transform.ops import pixel_ops as po

MODULE = "tarquel.morvane.transform.ops.pixel_ops"


def picture(width, height, mode="RGB"):
    """A deterministic image whose pixels differ from any fill colour used here."""
    rng = np.random.RandomState(width * 1000 + height)
    channels = {"RGB": 3, "RGBA": 4, "L": None}[mode]
    shape = (height, width) if channels is None else (height, width, channels)
    return Image.fromarray(rng.randint(20, 100, size=shape).astype(np.uint8), mode)


class Recording:
    """Library operator classes that remember their instances and calls."""

    def __init__(self):
        self.made = []
        recorder = self

        class Dropout(po.CoarseDropoutOverride):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                self.built_with = (args, kwargs)
                self.holes = None
                recorder.made.append(self)

            def get_params_dependent_on_targets(self, params):
                result = super().get_params_dependent_on_targets(params)
                self.holes = result["holes"]
                return result

        class Rotation(Rotate):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                self.built_with = (args, kwargs)
                self.applied = []
                recorder.made.append(self)

            def apply(self, img, *args, **params):
                self.applied.append((args, params))
                return super().apply(img, *args, **params)

        self.Dropout = Dropout
        self.Rotation = Rotation


@pytest.fixture
def recording(monkeypatch):
    rec = Recording()
    monkeypatch.setattr(po, "CoarseDropoutOverride", rec.Dropout)
    monkeypatch.setattr(po, "Rotate", rec.Rotation)
    return rec


# Plain-library versions of one call, for seeded comparison.
def cutout_reference(image, level, fill=128):
    width, height = image.size
    size_h = aug_utils.int_parameter(level, max(int(height * 0.25), 16))
    size_w = aug_utils.int_parameter(level, max(int(width * 0.25), 16))
    size_h, size_w = min(size_h, height), min(size_w, width)
    if size_h <= 0 or size_w <= 0:
        return image
    aug = CoarseDropout(max_holes=2, min_holes=1, max_height=size_h, max_width=size_w,
                        always_apply=True)
    pixels = np.asarray(image)
    holes = aug.get_params_dependent_on_targets({"image": pixels})["holes"]
    return Image.fromarray(np.uint8(aug.apply(pixels, fill_value=fill, holes=holes))).convert("RGB")


def rotate_reference(image, level, replace=(128, 128, 128)):
    aug = Rotate(limit=30, border_mode=cv2.BORDER_CONSTANT, value=replace, always_apply=True)
    degrees = aug_utils.int_parameter(level, 30)
    if random.random() > 0.5:
        degrees = -degrees
    pixels = np.asarray(image)
    return Image.fromarray(np.uint8(aug.apply(pixels, angle=degrees))).convert("RGB")


class TestStartUp:
    def test_interface(self):
        assert issubclass(po.CoarseDropoutOverride, CoarseDropout)
        assert type(po.CoarseDropoutOverride) is type(CoarseDropout)
        assert po.CoarseDropoutOverride.__module__ == MODULE
        added = set(vars(po.CoarseDropoutOverride)) - {"__module__", "__qualname__", "__doc__"}
        assert added == {"reset_param"}
        assert isinstance(po.cutout, aug_utils.TransformT)
        assert (po.cutout.name, po.rotate.name) == ("Cutout", "Rotate")
        for op in (po.cutout.operator, po.rotate.operator):
            assert op.__name__ == "impl"
        assert po.cutout.operator.__qualname__ == "cutout_albumentations.<locals>.impl"
        for name in ("copy", "random", "np", "cv2", "Image", "RandomBrightnessContrast",
                     "float_parameter", "PARAMETER_MAX"):
            assert hasattr(po, name), name

    def test_import_order_and_the_host_wrapper(self, python):
        # A deployment's own aug_utils is the one used, and TransformT sees
        # "Cutout" before "Rotate".
        code = textwrap.dedent(f"""
            import sys, types
            host = types.ModuleType("tarquel.morvane.transform.ops.aug_utils")
            calls = []
            def TransformT(name, operator):
                calls.append(name)
                return ("wrapped", name, operator)
            host.TransformT = TransformT
            host.int_parameter = lambda level, maxval: 0
            host.float_parameter = None
            host.PARAMETER_MAX = 10
            sys.modules[host.__name__] = host
            import {MODULE} as po
            names = [k for k in vars(po) if not k.startswith("__")]
            print(names)
            print(calls, po.cutout[:2], po.rotate[:2])
        """)
        result = python(code)
        assert result.returncode == 0, result.stderr
        names, wrapped = result.stdout.splitlines()
        assert names == str(["copy", "random", "np", "CoarseDropout", "Rotate",
                             "RandomBrightnessContrast", "TransformT", "int_parameter",
                             "float_parameter", "PARAMETER_MAX", "cv2", "Image",
                             "CoarseDropoutOverride", "cutout_albumentations",
                             "rotate_albumentations", "cutout", "rotate"])
        assert wrapped == "['Cutout', 'Rotate'] ('wrapped', 'Cutout') ('wrapped', 'Rotate')"

    @pytest.mark.parametrize("blocked, missing", [
        ("albumentations.augmentations.transforms", None),
        ("tarquel.morvane.transform.ops.aug_utils", None),
        ("cv2", None),
        (None, "PARAMETER_MAX"),
    ], ids=["albumentations", "aug_utils", "cv2", "missing-name"])
    def test_failed_import_fails_the_module(self, python, blocked, missing):
        code = textwrap.dedent(f"""
            import sys
            if {blocked!r}:
                sys.modules[{blocked!r}] = None
            if {missing!r}:
                import tarquel.morvane.transform.ops.aug_utils as host
                delattr(host, {missing!r})
            try:
                import {MODULE}
            except ImportError as e:
                print(type(e).__name__, e)
            print({MODULE!r} in sys.modules)
        """)
        result = python(code)
        assert result.returncode == 0, result.stderr
        error, loaded = result.stdout.splitlines()
        assert loaded == "False"
        expected = (f"cannot import name '{missing}'" if missing else f"import of {blocked} halted")
        assert expected in error

    def test_a_top_level_aug_utils_is_not_taken(self, python, tmp_path):
        (tmp_path / "aug_utils.py").write_text("raise RuntimeError('wrong module')\n")
        code = f"import sys; sys.path.insert(0, {str(tmp_path)!r}); import {MODULE}; print('ok')"
        result = python(code)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "ok"


class TestLibraryOperators:
    def test_each_factory_call_builds_its_own(self, recording):
        cut1, cut2 = po.cutout_albumentations(), po.cutout_albumentations()
        rot = po.rotate_albumentations()
        assert cut1 is not cut2
        d1, d2, r = recording.made
        assert d1 is not d2
        assert d1.built_with == ((), {"max_holes": 2, "min_holes": 1, "always_apply": True})
        assert r.built_with == ((), {"limit": 30, "border_mode": cv2.BORDER_CONSTANT,
                                     "always_apply": True})
        cut1(picture(64, 64), 10, (7, 8, 9))
        assert d1.fill_value == 7 and d2.fill_value == 0
        rot(picture(32, 32), 3, [1, 2, 3])
        assert r.value == [1, 2, 3]
        assert r.applied == [((), {"angle": 9})] or r.applied == [((), {"angle": -9})]

    def test_holes_are_exactly_the_size_the_level_gives(self, recording):
        op = po.cutout_albumentations()
        aug, = recording.made
        random.seed(3)
        for _ in range(20):
            op(picture(200, 100), 10)
            assert 1 <= len(aug.holes) <= 2
            assert {(y2 - y1, x2 - x1) for x1, y1, x2, y2 in aug.holes} == {(25, 50)}

    def test_no_hole_sets_the_fill_only(self, recording, monkeypatch):
        op = po.cutout_albumentations()
        aug, = recording.made
        monkeypatch.setattr(po, "int_parameter", lambda level, maxval: {25: 0, 50: 7}[maxval])
        image = picture(200, 100, "L")
        assert op(image, 10, (33, 1, 1)) is image
        assert image.mode == "L"
        assert aug.fill_value == 33 and aug.holes is None
        assert (aug.min_height, aug.max_height) == (8, 8)  # the library's defaults

    @pytest.mark.parametrize("size, expected", [
        ((64, 64), [16, 16]),
        ((66, 66), [16, 16]),
        ((68, 68), [17, 17]),
        ((200, 100), [25, 50]),
        ((100, 40), [16, 25]),
        ((10, 5), [16, 16]),
    ], ids=["64", "66", "68", "200x100", "100x40", "tiny"])
    def test_hole_bounds_height_then_width(self, monkeypatch, size, expected):
        calls = []
        monkeypatch.setattr(po, "int_parameter", lambda level, maxval: calls.append((level, maxval)) or 0)
        po.cutout.operator(picture(*size), "lvl")
        assert calls == [("lvl", bound) for bound in expected]

    @pytest.mark.parametrize("draw, sign", [(0.5, 1), (0.0, 1), (0.5000001, -1), (0.99, -1)],
                             ids=["half-keeps", "zero", "above-half", "high"])
    def test_rotation_sign(self, recording, monkeypatch, draw, sign):
        op = po.rotate_albumentations()
        aug, = recording.made
        draws = []

        class Stub:
            @staticmethod
            def random():
                draws.append(draw)
                return draw

        monkeypatch.setattr(po, "random", Stub)
        op(picture(40, 30), 5)
        assert draws == [draw]
        assert aug.applied == [((), {"angle": sign * 15})]


class TestResults:
    @pytest.mark.parametrize("op, replace, pixel", [
        ("cutout", (255, 0, 0), [255, 255, 255]),
        ("cutout", None, [128, 128, 128]),
        ("rotate", (255, 0, 0), [255, 0, 0]),
        ("rotate", None, [128, 128, 128]),
    ], ids=["cutout-first-element", "cutout-default", "rotate-colour", "rotate-default"])
    def test_fill_colours(self, op, replace, pixel):
        image = picture(64, 64)
        args = (image, 10) if replace is None else (image, 10, replace)
        if op == "cutout":
            result = np.asarray(po.cutout.operator(*args))
            changed = np.any(result != np.asarray(image), axis=2)
            assert changed.sum() >= 16 * 16
            assert (result[changed] == pixel).all()
        else:
            result = np.asarray(po.rotate.operator(*args))
            assert result[0, 0].tolist() == result[-1, -1].tolist() == pixel

    @pytest.mark.parametrize("op", ["cutout", "rotate"])
    @pytest.mark.parametrize("kind", ["RGB", "RGBA", "L", "array"])
    def test_modes_in_and_out(self, op, kind):
        image = picture(48, 40, "RGB" if kind == "array" else kind)
        given = np.asarray(image) if kind == "array" else image
        result = getattr(po, op).operator(given, 8)
        assert isinstance(result, Image.Image) and result.mode == "RGB"
        assert result.size == (48, 40)

    def test_array_without_hole_comes_back_as_an_image(self):
        pixels = np.asarray(picture(30, 20))
        result = po.cutout.operator(pixels, 0)
        assert isinstance(result, Image.Image) and result.mode == "RGB"
        assert np.array_equal(np.asarray(result), pixels)

    def test_non_array_result_is_handed_back(self, monkeypatch, recording):
        marker = object()
        monkeypatch.setattr(recording.Rotation, "apply", lambda self, img, **kw: marker)
        assert po.rotate_albumentations()(picture(20, 20), 3) is marker

    @pytest.mark.parametrize("size", [(64, 64), (200, 100), (37, 91), (12, 40), (40, 7), (3, 3)],
                             ids=["64", "200x100", "odd", "narrow", "short", "tiny"])
    @pytest.mark.parametrize("level", [1, 4, 10])
    def test_seeded_cutout_equals_the_library(self, size, level):
        image = picture(*size)
        random.seed(size[0] * 7 + level)
        ours = po.cutout.operator(image, level, (90, 0, 0))
        random.seed(size[0] * 7 + level)
        theirs = cutout_reference(image, level, fill=90)
        assert np.array_equal(np.asarray(ours), np.asarray(theirs))

    @pytest.mark.parametrize("size", [(64, 64), (224, 160)], ids=["64", "224x160"])
    @pytest.mark.parametrize("level", [0, 3, 10])
    def test_seeded_rotation_equals_the_library(self, size, level):
        image = picture(*size)
        for seed in range(4):
            random.seed(seed)
            ours = po.rotate.operator(image, level, (10, 200, 30))
            random.seed(seed)
            theirs = rotate_reference(image, level, (10, 200, 30))
            assert np.array_equal(np.asarray(ours), np.asarray(theirs))

    def test_a_hole_longer_than_the_side_is_cut_to_it(self):
        # 40 x 7: the hole bound is 16 both ways, the height only 7; the
        # library alone cannot place such a hole.
        image = picture(40, 7)
        pixels = np.asarray(image)
        aug = CoarseDropout(max_holes=1, max_height=16, max_width=16, always_apply=True)
        with pytest.raises(ValueError, match="empty range"):
            aug.get_params_dependent_on_targets({"image": pixels})
        result = np.asarray(po.cutout.operator(image, 10, (250, 0, 0)))
        full_columns = (result == 250).all(axis=(0, 2))
        assert 16 <= full_columns.sum() <= 32

    def test_an_empty_image_gets_no_hole(self):
        image = Image.new("RGB", (0, 5))
        assert po.cutout.operator(image, 10) is image


class TestResetParam:
    @pytest.mark.parametrize("height, width, message, after", [
        (0, 5, "min_height:0, max_height:0", (0, 0, 5, 5)),
        (-2, 5, "min_height:-2, max_height:-2", (-2, -2, 5, 5)),
        (4, 0, "min_width:0, max_width:0", (4, 4, 0, 0)),
        (3, 9, None, (3, 3, 9, 9)),
    ], ids=["zero-height", "negative", "zero-width", "valid"])
    def test_checks_after_setting(self, height, width, message, after):
        aug = po.CoarseDropoutOverride(max_holes=2, min_holes=1)
        if message is None:
            assert aug.reset_param(height, width) is None
        else:
            with pytest.raises(AssertionError) as info:
                aug.reset_param(height, width)
            assert info.value.args == (message,)
        assert (aug.min_height, aug.max_height, aug.min_width, aug.max_width) == after

    def test_checks_skipped_when_optimised(self, python):
        code = (f"from {MODULE} import CoarseDropoutOverride as C\n"
                "a = C(); print(a.reset_param(0, -1), a.min_height, a.max_width)")
        result = python(code, "-O")
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "None 0 -1"


def cutout_albumentations():
    """What the operator's signature is, as a nested def."""
    def impl(image, level, replace=(128, 128, 128)):
        pass
    return impl


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((1, 2, 3, 4), {}),
    ((1, 2), {"colour": 3}),
    ((1,), {"image": 2}),
], ids=["nothing", "no-level", "four", "unknown-keyword", "twice"])
def test_call_errors_as_a_def_gives_them(args, kwargs):
    with pytest.raises(TypeError) as expected:
        cutout_albumentations()(*args, **kwargs)
    with pytest.raises(TypeError) as ours:
        po.cutout.operator(*args, **kwargs)
    assert str(ours.value) == str(expected.value)


def test_arguments_by_keyword():
    image = picture(20, 20)
    random.seed(1)
    ours = po.rotate.operator(level=4, replace=(1, 2, 3), image=image)
    random.seed(1)
    assert np.array_equal(np.asarray(ours), np.asarray(rotate_reference(image, 4, (1, 2, 3))))
