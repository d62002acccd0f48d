"""sample._parse_csv: list files into image list tables, held against the
same line rules written in plain Python."""

import logging
import os
import textwrap

import pandas as pd
import pytest

import tarquel.morvane.data.sample as sample
from conftest import python_def, raised
from sample_data import outcome, parse_plain, write_bytes

MODULE = "tarquel.morvane.data.sample"

CHUNK = 1 << 20  # UTF-8 lists are read in chunks of this many bytes
FILLER = b"x 1\n" * (CHUNK // 4 - 1)  # ends 4 bytes before a chunk boundary

# (file bytes, sep, names, img_suffix): _parse_csv must give what the plain
# rules give, frame or error.
CASES = {
    "suffix-rules": (b"a/b/img 3\nx.png 1\nset.a/img 2\n.hidden 0\nend. 4\n..dots 5\na/.b.c 6\n"
                     b"x/... 7\n/ 8\nd./ 9\n.a.b/ 10\n", " ", None, ".jpg"),
    "default-suffix": (b"a/b/img 3\nx 1\n", " ", None, ""),
    "two-spaces-label-keeps-one": (b"img  3\n", " ", None, ""),
    "crlf-and-leading-blanks": (b"  img 3\r\nb 4\r\n", " ", None, ""),
    "lone-cr-ends-a-line": (b"a 1\rb 2\r\rc 3", " ", None, ".jpg"),
    "cr-at-end-of-file": (b"a 1\r", " ", None, ""),
    "no-final-newline": (b"a 1\nb 2", " ", None, ""),
    "comma-multi-label": (b"p/q.jpg,1,5,7\n", ",", None, ""),
    "multi-char-sep": (b"a::b::c\nx:: y\n", "::", None, ""),
    "sep-none-runs-of-blanks": (b"a \t b c\nx\t\ty\n", None, None, ".png"),
    "tab-sep": (b"a b\tc d\n", "\t", None, ""),
    "names-jpg-xml": (b"i/1.jpg a/1.xml\n", " ", ["jpg", "xml"], ""),
    "names-tuple": (b"i/1.jpg a/1.xml\n", " ", ("x", "y"), ""),
    "same-name-twice": (b"a 1\nb 2\n", " ", ["c", "c"], ""),
    "non-ascii-utf8": ("caf\u00e9/\u732b 1\n\u00e9 \u00e0\n\U0001f600 x\n".encode(), " ", None, ".jpg"),
    "non-ascii-sep": ("a\u00a7b\nc\u00a7d\u00a7e\n".encode(), "\u00a7", None, ""),
    "unicode-blanks-stripped": ("\u3000a 1\u2028\u0085\nb 2\u00a0\n".encode(), " ", None, ""),
    "form-feed-and-unit-sep-stripped": (b"\x0ca 1\x1f\n", " ", None, ""),
    "bom-kept": (b"\xef\xbb\xbfa 1\n", " ", None, ""),
    "non-ascii-suffix": (b"a 1\nb.c 2\n", " ", None, "\u00e9"),
    "empty-file": (b"", " ", None, ".jpg"),
    "line-without-sep": (b"a 1\nb\n", " ", None, ""),
    "empty-last-line": (b"a 1\n\n", " ", None, ""),
    "blank-line-sep-none": (b"a 1\n   \nb 2\n", None, None, ""),
    "empty-sep": (b"a 1\n", "", None, ""),
    "int-sep": (b"a 1\n", 5, None, ""),
    "int-suffix-no-extension": (b"a 1\n", " ", None, 5),
    "int-suffix-with-extension": (b"a.jpg 1\n", " ", None, 5),
    "none-suffix-no-extension": (b"a.jpg 1\nb 2\n", " ", None, None),
    "one-name": (b"a 1\n", " ", ["only"], ""),
    "undecodable": (b"a 1\n" * 5000 + b"b\xff 2\n", " ", None, ""),
    "bad-line-before-undecodable": (b"a\n\xff 2\n", " ", None, ""),
    "crlf-across-chunks": (FILLER + b"a 1\r\nb 2\n", " ", None, ""),
    "cr-at-chunk-end": (FILLER + b"a 1\rb 2\n", " ", None, ""),
    "line-across-chunks": (b"yy 2\n" + FILLER + b"abcdef 1\n", " ", None, ".jpg"),
    "non-ascii-in-a-later-chunk": (b"yy 2\n" + FILLER + "\u00e9\u00e9 1\nz\u00e9 3".encode(), " ", None, ".jpg"),
    "cr-at-chunk-end-then-non-ascii": (FILLER + "a 1\r\n\u00e9 2\n".encode(), " ", None, ""),
    "bad-line-then-undecodable-chunk": (b"bad\n" + FILLER + FILLER + b"\xff 1\n", " ", None, ""),
    "bad-line-then-non-ascii-chunk": (b"bad\n" + FILLER + "\u00e9 1\n".encode(), " ", None, ""),
    "bad-line-in-a-later-chunk": (FILLER + b"\n" + FILLER, " ", None, ""),
    "undecodable-in-a-later-chunk": (FILLER + b"ab\xc3(\n", " ", None, ""),
}


@pytest.mark.parametrize("data, sep, names, suffix", CASES.values(), ids=CASES.keys())
def test_line_rules_match_plain_python(tmp_path, data, sep, names, suffix):
    path = write_bytes(tmp_path / "list.txt", data)
    ours = outcome(lambda: sample._parse_csv(path, sep, names, suffix))
    assert ours == outcome(lambda: parse_plain(path, sep, names, suffix))


def test_cells_columns_and_labels(tmp_path):
    path = write_bytes(tmp_path / "l.txt", b"a/b/img 3\nx.png 1\nset.a/img 2\n.hidden 0\n"
                                            b"q  5\n  sp 7\r\np,1,2 x\n")
    frame = sample._parse_csv(path, " ", img_suffix=".jpg")
    assert list(frame.columns) == ["FileName", "class"]
    assert list(frame.index) == list(range(7))
    assert frame["FileName"].tolist() == ["a/b/img.jpg", "x.png", "set.a/img.jpg", ".hidden.jpg",
                                          "q.jpg", "sp.jpg", "p,1,2.jpg"]
    assert frame["class"].tolist() == ["3", "1", "2", "0", " 5", "7", "x"]
    assert all(type(c) is str for c in frame.values.ravel())
    assert frame.dtypes.tolist() == [object, object]


def test_empty_file_gives_no_rows_and_no_columns(tmp_path):
    frame = sample._parse_csv(write_bytes(tmp_path / "e.txt", b""), " ")
    assert frame.shape == (0, 0) and frame.equals(pd.DataFrame.from_dict({}))


@pytest.mark.parametrize("names", [["a"], ["a", "b", "c"], "abc"], ids=["one", "three", "str-of-three"])
def test_names_checked_before_the_file_is_opened(tmp_path, names):
    with pytest.raises(AssertionError) as e:
        sample._parse_csv(str(tmp_path / "missing.txt"), " ", names)
    assert e.value.args == ()


def test_missing_file_and_call_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        sample._parse_csv(str(tmp_path / "missing.txt"), " ")
    # The interpreter's own wording for a def of the same signature.
    reference = python_def("_parse_csv(data_list, sep, names=None, img_suffix='')")
    assert raised(sample._parse_csv, "x") == raised(reference, "x")
    path = write_bytes(tmp_path / "l.txt", b"a 1\n")
    frame = sample._parse_csv(data_list=path, sep=" ", names=None, img_suffix=".jpg")
    assert frame.values.tolist() == [["a.jpg", "1"]]


def test_globals_and_library_functions_are_looked_up_at_each_call(tmp_path, monkeypatch):
    path = write_bytes(tmp_path / "l.txt", b"a 1\nb.txt 2\n")
    opened = []

    def fake_open(p, *args, **kwargs):
        opened.append(p)
        return open(p, *args, encoding="latin-1", **kwargs)
    monkeypatch.setattr(sample, "open", fake_open, raising=False)
    assert sample._parse_csv(path, " ", img_suffix=".x").values.tolist() == [["a.x", "1"], ["b.txt", "2"]]
    assert opened == [path]
    monkeypatch.delattr(sample, "open")

    seen = []

    def splitext(p):
        seen.append(p)
        return (p, "")  # every path "has no extension"
    monkeypatch.setattr(os.path, "splitext", splitext)
    assert sample._parse_csv(path, " ", img_suffix=".x")["FileName"].tolist() == ["a.x", "b.txt.x"]
    assert seen == ["a", "b.txt"]


def test_default_encoding_other_than_utf8(tmp_path, python):
    # With the C locale and UTF-8 mode off, open() reads ASCII: the text is
    # decoded by the file object itself, and its errors are the interpreter's.
    good = write_bytes(tmp_path / "good.txt", b"a 1\r\nb 2\r3 4\n c.d  e \n")
    bad = write_bytes(tmp_path / "bad.txt", b"a 1\n" * 3000 + b"\xc3\xa9 2\n")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        import locale
        from sample_data import outcome, parse_plain
        from {MODULE} import _parse_csv
        assert open({good!r}).encoding == "ANSI_X3.4-1968", open({good!r}).encoding
        for path in ({good!r}, {bad!r}):
            ours = outcome(lambda: _parse_csv(path, " ", img_suffix=".jpg"))
            plain = outcome(lambda: parse_plain(path, " ", img_suffix=".jpg"))
            assert ours == plain, (ours, plain)
            print(ours[0] if ours[0] != "ok" else list(zip(*ours[1][1])))
    """)
    result = python(code, env={"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0",
                               "PYTHONCOERCECLOCALE": "0"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "[('a.jpg', '1'), ('b.jpg', '2'), ('3.jpg', '4'), ('c.d', ' e')]", "<class 'UnicodeDecodeError'>"]


def test_load_order_and_imports(python):
    result = python(f"import {MODULE} as m; print(' '.join(n for n in vars(m) if not n.startswith('__')))")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [
        "defaultdict", "pd", "train_test_split", "os", "logging", "logger", "_parse_csv",
        "random_sample", "_multi_label_stratify_sample", "stratify_sample",
        "_single_label_stratify_sample"]
    from collections import defaultdict
    from sklearn.model_selection import train_test_split
    assert sample.defaultdict is defaultdict and sample.pd is pd and sample.os is os
    assert sample.train_test_split is train_test_split and sample.logging is logging
    assert sample.logger is logging.getLogger(MODULE)
