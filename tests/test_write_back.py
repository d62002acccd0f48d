"""Reporting a result to the job platform, against a real HTTP server."""

import http.server
import json
import logging
import socket
import textwrap
import threading
import time

import pytest

import tarquel.morvane.utils.policy_tools as pt

MODULE = "tarquel.morvane.utils.policy_tools"
OK = (200, b'{"ret_code": "RET_OK", "msg": "stored"}')


class Platform:
    """A result service answering attempt i with script[i], recording requests.

    A script entry is (status, body), "drop" (close without answering) or
    ("slow", seconds, status, body).
    """

    def __init__(self, script):
        self.script = list(script)
        self.received = []
        platform = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                platform.received.append(
                    {"path": self.path, "type": self.headers.get("Content-Type"), "body": body})
                action = platform.script.pop(0) if platform.script else (500, b"unscripted")
                if action == "drop":
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return
                if action[0] == "slow":
                    time.sleep(action[1])
                    action = action[2:]
                status, payload = action
                try:
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                except OSError:
                    pass  # the client gave up waiting

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.address = "127.0.0.1:%d" % self.server.server_address[1]
        self.url = "http://%s/api/write" % self.address
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def json_bodies(self):
        return [json.loads(r["body"]) for r in self.received]


@pytest.fixture
def platform():
    made = []

    def start(*script):
        made.append(Platform(script))
        return made[-1]

    yield start
    for p in made:
        p.close()


def settings(p, task_id=7):
    return {"task_id": task_id, "NORROW_SERVER_ADD": p.address,
            "NORROW_WriteResult": "/api/write", "other": "ignored"}


def test_no_time_limit_attribute_is_bound_at_load():
    assert not hasattr(pt, "_request_timeout")


def test_first_good_reply_is_returned(platform, capsys):
    p = platform(OK)
    response = pt.send_request(p.url, json={"a": 1})
    assert response.status_code == 200 and response.json()["ret_code"] == "RET_OK"
    assert capsys.readouterr().out == ""
    assert p.json_bodies() == [{"a": 1}] and p.received[0]["type"] == "application/json"


def test_error_statuses_print_each_attempts_body(platform, capsys):
    p = platform((500, b"first"), (502, b"second"), (503, b"third"))
    assert pt.send_request(p.url, json={}) is None
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 3 and len(p.received) == 3
    for line, status, body in zip(out, (500, 502, 503), ("first", "second", "third")):
        assert line.startswith("%d Server Error" % status)
        assert line.endswith("for url: %s, response body: b'%s'" % (p.url, body))


def test_dropped_connection_then_success(platform, capsys):
    p = platform("drop", OK, OK)
    assert pt.send_request(p.url, data=b"raw").status_code == 200
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1
    assert out[0].startswith("send request to url[%s] failed with exception[" % p.url)
    assert [r["body"] for r in p.received] == [b"raw", b"raw"]


def test_slow_answer_is_a_failed_attempt(platform, capsys, monkeypatch):
    monkeypatch.setattr(pt, "_request_timeout", 0.3, raising=False)
    p = platform(("slow", 1.5) + OK, OK)
    started = time.monotonic()
    assert pt.send_request(p.url, json={}).status_code == 200
    assert time.monotonic() - started < 1.4
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and "failed with exception[" in out[0] and "timed out" in out[0]


@pytest.mark.parametrize("check_json, returned, lines", [
    (True, False, 3), (False, True, 0)], ids=["checked", "unchecked"])
def test_reply_that_is_not_json(platform, capsys, check_json, returned, lines):
    p = platform(*[(200, b"<html>")] * 3)
    response = pt.send_request(p.url, check_json=check_json)
    assert (response is not None) == returned
    out = capsys.readouterr().out.splitlines()
    assert len(out) == lines
    assert all(l.startswith("send request to url[%s] response not json. exception[" % p.url)
               for l in out)


def test_retry_times(platform, capsys):
    p = platform()
    assert pt.send_request(p.url, retry_times=0) is None
    assert pt.send_request(p.url, retry_times=-2) is None
    assert p.received == [] and capsys.readouterr().out == ""
    with pytest.raises(TypeError):
        pt.send_request(p.url, retry_times=2.0)
    p.script = [(500, b"x")]
    assert pt.send_request(p.url, retry_times=1) is None and len(p.received) == 1


def test_write_back_accepted(platform, caplog, capsys):
    p = platform(OK)
    with caplog.at_level(logging.INFO, logger=MODULE):
        assert pt.write_back_result({"best": [0.1, "ä"]}, settings(p, task_id="12")) is None
    assert p.json_bodies() == [{"result": {"best": [0.1, "ä"]}, "op_id": 12}]
    assert p.received[0]["path"] == "/api/write"
    body = {"result": {"best": [0.1, "ä"]}, "op_id": 12}
    assert caplog.messages == [
        "request_body %s" % body,
        "NORROW_SERVER_ADD url %s" % p.url,
        "response:<Response [200]>",
        "response.json():{'ret_code': 'RET_OK', 'msg': 'stored'}",
        "send request sucess",
    ]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("reply", [
    b'{"ret_code": "RET_FAIL"}', b'{"ret_code": ""}', b'{"msg": "no code"}'],
    ids=["other-code", "empty-code", "no-code"])
def test_write_back_rejected(platform, caplog, reply):
    p = platform((200, reply))
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(SystemExit) as info:
        pt.write_back_result(1, settings(p, task_id=3.9))
    assert info.value.code == 1
    assert p.json_bodies() == [{"result": 1, "op_id": 3}]
    error = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert [r.getMessage() for r in error] == ["send request with response[%s]" % json.loads(reply)]


def test_write_back_without_answer(platform, caplog, capsys):
    p = platform(*[(500, b"down")] * 3)
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(SystemExit) as info:
        pt.write_back_result("r", settings(p))
    assert info.value.code == 1 and len(p.received) == 3
    assert caplog.messages[-2:] == ["response:None", "send request with no response"]
    assert caplog.records[-1].levelno == logging.ERROR
    assert len(capsys.readouterr().out.splitlines()) == 3


def test_reply_that_is_not_an_object(platform, caplog):
    p = platform((200, b"[1, 2]"))
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(AttributeError):
        pt.write_back_result("r", settings(p))
    assert caplog.messages[-1] == "response.json():[1, 2]"
    assert not [r for r in caplog.records if r.levelno >= logging.ERROR]


@pytest.mark.parametrize("conf, error, logged", [
    ({"NORROW_SERVER_ADD": "h", "NORROW_WriteResult": "/p"}, KeyError, 0),
    ({"task_id": "x7", "NORROW_SERVER_ADD": "h", "NORROW_WriteResult": "/p"}, ValueError, 0),
    ({"task_id": None}, TypeError, 0),
    ({"task_id": 1, "NORROW_WriteResult": "/p"}, KeyError, 1),
    ({"task_id": 1, "NORROW_SERVER_ADD": "h"}, KeyError, 1),
], ids=["no-task-id", "task-id-not-a-number", "task-id-none", "no-server", "no-path"])
def test_bad_settings_send_nothing(caplog, monkeypatch, conf, error, logged):
    monkeypatch.setattr(pt, "send_request", lambda *a, **k: pytest.fail("sent"))
    with caplog.at_level(logging.INFO, logger=MODULE), pytest.raises(error):
        pt.write_back_result("r", conf)
    assert len(caplog.messages) == logged


def test_sender_is_looked_up_at_call_time(monkeypatch):
    calls = []

    def sender(*args, **kwargs):
        calls.append((args, kwargs))

    monkeypatch.setattr(pt, "send_request", sender)
    with pytest.raises(SystemExit):
        pt.write_back_result(aug_res="r", conf={"task_id": 5, "NORROW_SERVER_ADD": "host:81",
                                               "NORROW_WriteResult": "api"})
    assert calls == [(("http://host:81api",), {"json": {"result": "r", "op_id": 5}})]


def test_rejection_ends_the_process_with_status_1(platform, python):
    p = platform((200, b'{"ret_code": "NO"}'))
    code = textwrap.dedent(f"""
        import tarquel.morvane.utils.policy_tools as pt
        pt.write_back_result("r", {settings(p)!r})
        print("not reached")
    """)
    result = python(code)
    assert result.returncode == 1 and result.stdout == ""


@pytest.mark.parametrize("text, expected", [
    ("http://h/p", True), ("https://h", True), ("HTTP://h", False), ("ftp://h", False),
    ("", False), ("http:/h", False)],
    ids=["http", "https", "upper-case", "other-scheme", "empty", "one-slash"])
def test_is_url(text, expected):
    assert pt.is_url(text) is expected


@pytest.mark.parametrize("call, error", [
    (lambda: pt.is_url(path="http://"), TypeError),
    (lambda: pt.is_url(None), AttributeError),
    (lambda: pt.is_url(b"http://"), TypeError),
], ids=["keyword", "not-text", "bytes"])
def test_is_url_errors(call, error):
    with pytest.raises(error):
        call()


def test_http_error_without_reply_prints_none(monkeypatch, capsys):
    import requests

    def post(url, data=None, json=None, timeout=None):
        raise requests.exceptions.HTTPError("refused by proxy")

    monkeypatch.setattr(pt.requests, "post", post)
    assert pt.send_request("http://127.0.0.1:9/x", retry_times=2) is None
    assert capsys.readouterr().out == "refused by proxy, response body: None\n" * 2


def test_each_attempt_has_a_time_limit(monkeypatch):
    seen = []

    def post(url, data=None, json=None, timeout=None):
        seen.append(timeout)
        raise ConnectionError("unreachable")

    monkeypatch.setattr(pt.requests, "post", post)
    pt.send_request("http://127.0.0.1:9/x", retry_times=2)
    monkeypatch.setattr(pt, "_request_timeout", 0.5, raising=False)
    pt.send_request("http://127.0.0.1:9/x", retry_times=1)
    assert seen == [30.0, 30.0, 0.5]
