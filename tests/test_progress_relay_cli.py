"""The progress_relay command as a real process, following a result log that
a writer process appends to."""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import ROOT
from relay_data import LINE, Job, record

COMMAND = os.path.join(os.path.dirname(sys.executable), "progress_relay")
LAUNCHER = [sys.executable, "-c",
            "import sys; from tarquel.morvane.utils._main import progress_relay; "
            "sys.exit(progress_relay())"]
WRITER = textwrap.dedent("""
    # A trial appending to its result log: one line at a time, one of them in
    # two writes, values NaN among them.
    import json, os, sys, time
    trial = sys.argv[1]
    time.sleep(0.3)
    os.makedirs(trial)
    with open(os.path.join(trial, "result.json"), "a") as log:
        for i in range(1, 5):
            time.sleep(0.15)
            line = json.dumps({"training_iteration": i, "time_this_iter_s": 0.01,
                               "val_acc": float("nan") if i % 2 else 0.5,
                               "config": {"search_space": {"hp_policy": [0.1, 0.2]}}}) + "\\n"
            if i == 2:
                log.write(line[:20]); log.flush(); time.sleep(0.35)
                line = line[20:]
            log.write(line); log.flush()
""")


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = ROOT + os.pathsep + env.get("PYTHONPATH", "")
    return env


def start(argv, cwd, **kwargs):
    return subprocess.Popen(argv, cwd=cwd, env=environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


def settings_file(tmp_path, **settings):
    path = tmp_path / "settings.json"
    path.write_text(json.dumps(settings))
    return str(path)


launchers = [
    pytest.param([COMMAND], id="installed-command", marks=pytest.mark.skipif(
        not os.path.exists(COMMAND), reason="command not installed in this venv")),
    pytest.param(LAUNCHER, id="launcher"),
]


@pytest.mark.parametrize("command", launchers)
def test_follows_a_writer_process_to_the_last_epoch(tmp_path, command):
    trial = Job(tmp_path, task_id=3).models / "Trainable_0_lr=0.1"
    writer = start([sys.executable, "-c", WRITER, str(trial)], tmp_path)
    relay = start(command + ["-tid", "3", "-ec",
                             settings_file(tmp_path, epochs=4, sleep_time=0.1)], tmp_path)
    out, err = relay.communicate(timeout=20)
    assert writer.wait(timeout=20) == 0
    assert relay.returncode == 0, err
    assert err == ""
    lines = out.splitlines(keepends=True)
    messages = [LINE.match(line).group(2) for line in lines]
    assert [m.split(",")[0] for m in messages] == ["epoch:%d/4" % i for i in range(1, 5)]
    for m in messages:
        assert re.fullmatch(r"epoch:\d/4, cost:\d+\.\d{1,2}s", m), m


@pytest.mark.parametrize("args, settings, status, stream, text", [
    (["--help"], None, 0, "stdout", "usage: data log output job [-h]"),
    (["--bad", "x"], None, 2, "stderr", "unrecognized arguments: --bad x"),
    (["--sleep_time", "0.5"], None, 2, "stderr", "argument --sleep_time: invalid int value"),
    (["--sleep_time", "30", "-ec", "missing.json"], None, 1, "stderr", "FileNotFoundError"),
    (["--sleep_time", "0"], {"sleep_time": 0}, 1, "stderr", "KeyError: 'epochs'"),
], ids=["help", "unknown-option", "not-an-integer", "missing-settings", "no-epochs"])
def test_exit_status(tmp_path, args, settings, status, stream, text):
    Job(tmp_path).trial()
    if settings is not None:
        args = args + ["-ec", settings_file(tmp_path, **settings)]
    started = time.monotonic()
    relay = start(LAUNCHER + args, tmp_path)
    out, err = relay.communicate(timeout=20)
    assert relay.returncode == status
    assert text in {"stdout": out, "stderr": err}[stream]
    if status:
        assert out == ""
    assert time.monotonic() - started < 10  # nothing waited for the 30 s pause


def interruptible():
    # A shell that runs the suite in the background leaves SIGINT ignored, and
    # an interpreter started so never turns it into KeyboardInterrupt.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_ends_a_waiting_relay_at_once(tmp_path):
    relay = start(LAUNCHER + ["--sleep_time", "30", "-ec", settings_file(tmp_path, epochs=1)],
                  tmp_path, preexec_fn=interruptible)
    time.sleep(0.8)
    relay.send_signal(signal.SIGINT)
    started = time.monotonic()
    out, err = relay.communicate(timeout=10)
    assert time.monotonic() - started < 3
    assert "KeyboardInterrupt" in err and out == ""
    assert relay.returncode != 0


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="needs /proc")
@pytest.mark.parametrize("state", ["waiting", "following"])
def test_an_idle_relay_uses_no_cpu_between_passes(tmp_path, state):
    if state == "following":
        Job(tmp_path).append(record(1, 1))
    relay = start(LAUNCHER + ["-ec", settings_file(tmp_path, epochs=5, sleep_time=0.25)],
                  tmp_path)
    try:
        time.sleep(1.0)  # past start-up and the first pause
        before = cpu_ticks(relay.pid)
        time.sleep(1.5)  # six passes or polls
        used = cpu_ticks(relay.pid) - before
        assert relay.poll() is None
    finally:
        relay.kill()
        relay.communicate(timeout=10)
    assert used <= 2, "%d clock ticks of CPU in 1.5 s" % used
