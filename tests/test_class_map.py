"""The class map file (_read_classes) and the error wrapper _parse."""

import pytest

import tarquel.morvane.readers.image_feeder as feeder
from image_feeder_data import write_text


@pytest.mark.parametrize("text, expected", [
    ("0:cat\n1:dog\n", {"cat": 0, "dog": 1}),
    ("  2 : bird  \n", {" bird": 2}),
    ("3:cat:tabby", {"cat": 3}),
    ("7:a\n7:b\n", {"a": 7, "b": 7}),
    ("-4:x\n+5:y\n", {"x": -4, "y": 5}),
    ("5:\n", {"": 5}),
    ("", {}),
    ("1:a\r\n2:b\r\n", {"a": 1, "b": 2}),
], ids=["two", "spaces", "extra-pieces", "shared-id", "signs", "empty-name", "empty-file",
        "crlf"])
def test_class_map(tmp_path, text, expected):
    result = feeder._read_classes(write_text(tmp_path / "label_list.txt", text))
    assert result == expected and list(result) == list(expected)
    assert all(type(v) is int for v in result.values())


def int_error(text):
    try:
        int(text)
    except ValueError as e:
        return str(e)


@pytest.mark.parametrize("text, message", [
    ("0:a\n1:b\nno colon\n", "line 2: format should be 'class_id:class_name'"),
    ("0:a\n\n1:b\n", "line 1: format should be 'class_id:class_name'"),
    ("0:a\n   \n", "line 1: format should be 'class_id:class_name'"),
    ("x:a\n", "line 0: malformed class ID: " + int_error("x")),
    ("1.5:a\n", "line 0: malformed class ID: " + int_error("1.5")),
    ("0:cat\n1:a\n2:b\n3:c\n4:cat\n", "line 4: duplicate class name: 'cat'"),
], ids=["no-colon", "empty-line", "blank-line", "bad-id", "float-id", "duplicate"])
def test_class_map_errors(tmp_path, text, message):
    with pytest.raises(ValueError) as info:
        feeder._read_classes(write_text(tmp_path / "label_list.txt", text))
    error = info.value
    assert str(error) == message
    # A format or id error is raised from None inside the handler: no cause,
    # context hidden; a duplicate is a plain raise.
    duplicate = "duplicate" in message
    assert error.__cause__ is None
    assert error.__suppress_context__ is (not duplicate)
    assert (error.__context__ is None) is duplicate
    if not duplicate:
        assert isinstance(error.__context__, ValueError)


def test_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        feeder._read_classes(str(tmp_path / "none.txt"))


def test_parse():
    assert feeder._parse("12", int, "unused {}") == 12
    with pytest.raises(ValueError) as info:
        feeder._parse("1.5", int, "bad: <{}>")
    assert str(info.value) == "bad: <%s>" % int_error("1.5")
    assert info.value.__cause__ is None and info.value.__suppress_context__
    assert str(info.value.__context__) == int_error("1.5")
    with pytest.raises(TypeError) as plain:
        feeder._parse(None, int, "{}")
    assert plain.value.__context__ is None


def test_six_raise_from_looked_up_at_each_call(tmp_path, monkeypatch):
    seen = []

    def raise_from(value, from_value):
        seen.append((str(value), from_value))
        raise value from from_value

    monkeypatch.setattr(feeder.six, "raise_from", raise_from)
    with pytest.raises(ValueError):
        feeder._read_classes(write_text(tmp_path / "m.txt", "x:a\n"))
    assert seen == [("line 0: malformed class ID: " + int_error("x"), None)]
