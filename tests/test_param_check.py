"""The build's check that every name a body reads is one its binding declares
(scripts/check_params.py), on small modules written to tmp_path and on every
module of the tree."""

import importlib.util
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("check_params", ROOT / "scripts" / "check_params.py")
check_params = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_params)


def write_module(tmp_path, **files):
    folder = tmp_path / "demo"
    folder.mkdir(parents=True)
    for name, text in files.items():
        (folder / name.replace("_cpp", ".cpp").replace("_hpp", ".hpp")).write_text(
            textwrap.dedent(text))
    return folder


def errors_of(folder):
    errors, _notes = check_params.check([str(folder)])
    return errors


# Each body as it is written today, then the same module with one name misspelt:
# (source, misspelt source, file, line, what the message names).
MISSPELT = {
    "def": (
        """\
        py::object strip(const Args& a) {
            return a.arg("text").attr("strip")(a.arg("chars"));
        }
        void def_strip(morvane::Module& m) {
            m.def("strip", strip, {"text", {"chars", py::none()}});
        }
        """,
        'a.arg("chars")', 'a.arg("punct")', 2,
        ['strip reads "punct"', 'def "strip"', "(declared: text, chars)"],
    ),
    "method self": (
        """\
        py::object size(const Args& a) { return a.arg("self").attr("n"); }
        void def_box(morvane::Module& m) {
            m.make_class("Box", py::tuple(), {morvane::method("size", size, {"self"})});
        }
        """,
        'a.arg("self")', 'a.arg("slef")', 1,
        ['size reads "slef"', 'method "size"', "(declared: self)"],
    ),
    "property setter": (
        """\
        py::object get(const Args& a) { return a.arg("self").attr("_v"); }
        py::object put(const Args& a) {
            a.arg("self").attr("_v") = a.arg("value");
            return py::none();
        }
        void def_box(morvane::Module& m) {
            m.make_class("Box", py::tuple(), {morvane::property("v", get, put, "The value.")});
        }
        """,
        'a.arg("value")', 'a.arg("valeu")', 3,
        ['put reads "valeu"', 'property setter "v"', "(declared: self, value)"],
    ),
    "closure captured": (
        """\
        py::object scale(const Args& a) { return a.arg("x") * a.captured("factor"); }
        py::object make_scaler(const Args& a) {
            return morvane::make_closure(a, "scale", scale, {"x"},
                                         {{"factor", morvane::borrow(a.arg("f"))}});
        }
        void def_scaler(morvane::Module& m) { m.def("make_scaler", make_scaler, {"f"}); }
        """,
        'a.captured("factor")', 'a.captured("factr")', 1,
        ['scale reads captured "factr"', 'make_closure "scale"', "(captured: factor)"],
    ),
    "through a helper": (
        """\
        py::object options(const Args& a) { return a.arg("kwargs"); }
        py::object open_it(const Args& a) { return a.arg("path")(**options(a)); }
        void def_open(morvane::Module& m) { m.def("open_it", open_it, {"path", "**kwargs"}); }
        """,
        'a.arg("kwargs")', 'a.arg("kwarg")', 1,
        ['open_it reads "kwarg" (through options)', 'def "open_it"',
         "(declared: path, kwargs)"],
    ),
    "name passed to a helper": (
        """\
        size_t count(const Args& a, const char* name) { return py::len(a.arg(name)); }
        py::object total(const Args& a) { return py::int_(count(a, "rows") + count(a, "cols")); }
        void def_total(morvane::Module& m) { m.def("total", total, {"rows", "/", "cols"}); }
        """,
        'count(a, "cols")', 'count(a, "colls")', 2,
        ['total reads "colls" (through count)', "(declared: rows, cols)"],
    ),
    "as clang-format breaks it": (
        """\
        py::object
        crop(const morvane::Args &a)
        {
            return a.arg("image").attr("crop")(
                a.arg(
                    "box"));
        }
        void def_crop(morvane::Module &m)
        {
            m.def(
                "crop",
                crop,
                {
                    "image",
                    "/",
                    {"box",
                     py::none()},
                },
                "Crop.");
        }
        """,
        '"box"));', '"bx"));', 6,
        ['crop reads "bx"', 'def "crop"'],
    ),
}


@pytest.mark.parametrize("case", list(MISSPELT), ids=list(MISSPELT))
def test_a_misspelt_name_fails_naming_file_line_and_name(tmp_path, case):
    source, right, wrong, line, named = MISSPELT[case]
    good = write_module(tmp_path / "good", module_cpp=source)
    assert errors_of(good) == []
    assert source.count(right) == 1
    bad = write_module(tmp_path / "bad", module_cpp=source.replace(right, wrong))
    errors = errors_of(bad)
    assert len(errors) == 1, errors
    assert errors[0].startswith("%s:%d: " % (bad / "module.cpp", line))
    for text in named:
        assert text in errors[0]


def test_helpers_and_bindings_across_files(tmp_path):
    # The helper lives in the module's header, the binding in another file
    # than the body, and a loop over a list of names passed in.
    folder = write_module(
        tmp_path,
        demo_hpp="""\
        inline py::dict keywords(const morvane::Args& a) {
            return py::reinterpret_borrow<py::dict>(a.arg("kwargs"));
        }
        """,
        bodies_cpp="""\
        namespace demo {
        namespace {
        py::object bound(const Args& a, std::initializer_list<const char*> names) {
            py::list out;
            for (const char* name : names) out.append(a.arg(name));
            return out;
        }
        }  // namespace
        py::object load(const Args& a) { return bound(a, {"path", "mode"}) + keywords(a); }
        }  // namespace demo
        """,
        module_cpp="""\
        namespace demo {
        void def_load(morvane::Module& m) {
            m.def("load", load, {"path", "*", {"mode", py::str("r")}, "**kwargs"});
            m.def("load_path", load, {"path", "**kwargs"});
        }
        }  // namespace demo
        """,
    )
    # The body is bound twice: the second binding lacks "mode".
    errors = errors_of(folder)
    assert len(errors) == 1, errors
    assert errors[0].startswith("%s:9: " % (folder / "bodies.cpp"))
    assert 'load reads "mode" (through bound), which def "load_path"' in errors[0]


def test_a_closure_made_by_a_helper_is_checked_at_each_factory(tmp_path):
    folder = write_module(
        tmp_path,
        module_cpp="""\
        py::object bind_op(const morvane::Args& outer, morvane::Impl body, py::object aug) {
            return morvane::make_closure(outer, "impl", body, {"image", {"level", py::int_(1)}},
                                         {{"aug", std::move(aug)}});
        }
        py::object rotate_impl(const Args& a) { return a.captured("aug")(a.arg("image")); }
        py::object cutout_impl(const Args& a) { return a.captured("aug")(a.arg("levl")); }
        py::object rotate(const Args& a) { return bind_op(a, rotate_impl, py::none()); }
        py::object cutout(const Args& a) { return bind_op(a, cutout_impl, py::none()); }
        py::object unbound(const Args& a) { return a.arg("anything"); }
        void def_ops(morvane::Module& m) {
            m.def("rotate", rotate, {});
            m.def("cutout", cutout, {});
        }
        """,
    )
    errors = errors_of(folder)
    assert len(errors) == 1, errors
    assert errors[0].startswith("%s:6: cutout_impl reads \"levl\"" % (folder / "module.cpp"))


# Parameter lists not written in the binding itself.
KEPT_ELSEWHERE = {
    "in a variable": """\
        void def_open(morvane::Module& m) {
            std::vector<morvane::Param> params = {"path", {"mode", py::str("r")}};
            m.def("open_it", open_it, params);
        }
        """,
    "in a variable of the file": """\
        const std::vector<morvane::Param> open_params{"path", {"mode", py::str("r")}};
        void def_open(morvane::Module& m) { m.def("open_it", open_it, open_params); }
        """,
    "made by a function": """\
        std::vector<morvane::Param> file_params(const char* last) {
            return {"path", {last, py::str("r")}};
        }
        void def_open(morvane::Module& m) { m.def("open_it", open_it, file_params("mode")); }
        """,
}


@pytest.mark.parametrize("case", list(KEPT_ELSEWHERE), ids=list(KEPT_ELSEWHERE))
@pytest.mark.parametrize("read, passes", [("mode", True), ("mod", False)], ids=["right", "wrong"])
def test_a_parameter_list_kept_elsewhere_is_read(tmp_path, case, read, passes):
    body = 'py::object open_it(const Args& a) { return a.arg("path")(a.arg("%s")); }\n' % read
    folder = write_module(tmp_path, module_cpp=body + textwrap.dedent(KEPT_ELSEWHERE[case]))
    errors, notes = check_params.check([str(folder)])
    assert notes == []
    if passes:
        assert errors == []
    else:
        (error,) = errors
        assert 'open_it reads "mod"' in error and "(declared: path, mode)" in error


def test_a_list_it_cannot_read_is_left_alone_with_a_note(tmp_path):
    folder = write_module(
        tmp_path,
        module_cpp="""\
        py::object open_it(const Args& a) { return a.arg("anything"); }
        void def_open(morvane::Module& m) { m.def("open_it", open_it, morvane::shared_params()); }
        """,
    )
    errors, notes = check_params.check([str(folder)])
    assert errors == []
    (note,) = notes
    assert note.startswith(
        '%s:2: note: the parameter list of def "open_it"' % (folder / "module.cpp"))


def test_a_captured_read_in_a_plain_function_fails(tmp_path):
    folder = write_module(
        tmp_path,
        module_cpp="""\
        py::object get(const Args& a) { return a.captured("value"); }
        void def_get(morvane::Module& m) { m.def("get", get, {"value"}); }
        """,
    )
    (error,) = errors_of(folder)
    assert 'get reads captured "value", which def "get"' in error
    assert "(captured: none)" in error


def test_the_command_writes_its_stamp_only_when_the_module_passes(tmp_path, capsys):
    source, right, wrong, _line, _named = MISSPELT["def"]
    folder = write_module(tmp_path, module_cpp=source)
    stamp = tmp_path / "demo.stamp"
    assert check_params.main(["--stamp", str(stamp), str(folder / "module.cpp")]) == 0
    assert stamp.exists()
    assert capsys.readouterr().err == ""

    (folder / "module.cpp").write_text(textwrap.dedent(source).replace(right, wrong))
    assert check_params.main(["--stamp", str(stamp), str(folder)]) == 1
    assert not stamp.exists()
    err = capsys.readouterr().err
    assert err.startswith("%s:2: strip reads \"punct\"" % (folder / "module.cpp"))


MODULES = sorted(p.parent for p in (ROOT / "src").glob("**/sources.cmake")
                 if "common" not in p.relative_to(ROOT / "src").parts[:1])


@pytest.mark.parametrize("folder", MODULES, ids=[str(p.relative_to(ROOT / "src")) for p in MODULES])
def test_every_module_of_the_tree_passes(folder):
    errors, notes = check_params.check([str(folder)])
    assert errors == []
    assert notes == []
