"""The progress relay run in-process: options, the progress line, and the
follower driven by a scripted clock against result logs in tmp_path."""

import inspect
import json
import math
import signal
import sys
import time

import os
import threading

import pytest

import tarquel.morvane.utils.progress_relay as pr
from relay_data import FLUSH, Clock, Exhausted, Job, Stdout, record, text_mode_error


class Run:
    def __init__(self, clock, out, error):
        self.clock, self.out, self.error = clock, out, error


@pytest.fixture
def relay(monkeypatch, tmp_path):
    """relay(settings, *argv, steps=...): runs main() with the settings file
    (a dict, or None for none), a scripted clock and a recording stdout; the
    clock's first step runs in the first pause."""
    def run(settings, *argv, steps=(None,)):
        args = ["progress_relay"]
        if settings is not None:
            path = tmp_path / "settings.json"
            path.write_text(json.dumps(settings))
            args += ["-ec", str(path)]
        monkeypatch.setattr(sys, "argv", args + list(argv))
        clock = Clock(steps)
        monkeypatch.setattr(pr, "time", clock)
        out = Stdout()
        monkeypatch.setattr(sys, "stdout", out)
        error = None
        try:
            assert pr.main() is None
        except Exception as e:  # the test looks at what ended the relay
            error = e
        monkeypatch.undo()
        return Run(clock, out, error)
    return run


@pytest.fixture
def job(tmp_path):
    return Job(tmp_path / "cache")


def in_cache(job, **settings):
    settings.setdefault("cache_path", str(job.models.parent.parent))
    return settings


# -- options ---------------------------------------------------------------

@pytest.mark.parametrize("argv, expected", [
    ([], {"task_id": 0, "sleep_time": 10, "extra_conf_path": None}),
    (["-tid", "7", "--sleep_time", "3"], {"task_id": 7, "sleep_time": 3, "extra_conf_path": None}),
    (["--task_id=5", "-ec", ""], {"task_id": 5, "sleep_time": 10, "extra_conf_path": ""}),
], ids=["defaults", "options", "empty-settings-path-not-read"])
def test_parse_args_options(monkeypatch, argv, expected):
    monkeypatch.setattr(sys, "argv", ["progress_relay"] + argv)
    assert pr.parse_args() == expected


def test_settings_file_overrides_options(monkeypatch, tmp_path):
    path = tmp_path / "s.json"
    path.write_text('{"task_id": 9, "sleep_time": 0.5, "epochs": 3, "model_name": "m",'
                    ' "other": [1.0, NaN, -Infinity]}')
    monkeypatch.setattr(sys, "argv", ["p", "-tid", "7", "--sleep_time", "3", "-ec", str(path)])
    options = pr.parse_args()
    assert {k: options[k] for k in ("task_id", "sleep_time", "epochs", "model_name")} == \
        {"task_id": 9, "sleep_time": 0.5, "epochs": 3, "model_name": "m"}
    assert options["extra_conf_path"] == str(path)
    one, nan, minus_inf = options["other"]
    assert type(one) is float and math.isnan(nan) and minus_inf == -math.inf
    assert type(options["task_id"]) is int and type(options["epochs"]) is int


@pytest.mark.parametrize("argv, settings, error", [
    (["--verbose"], None, SystemExit),
    (["--sleep_time", "0.5"], None, SystemExit),
    (["-ec", "{missing}"], None, FileNotFoundError),
    (["-ec", "{settings}"], "{'epochs': 3}", json.JSONDecodeError),
], ids=["unknown-option", "not-an-integer", "missing-settings", "settings-not-json"])
def test_parse_args_errors(monkeypatch, tmp_path, capsys, argv, settings, error):
    if settings is not None:
        (tmp_path / "s.json").write_text(settings)
    names = {"missing": tmp_path / "missing.json", "settings": tmp_path / "s.json"}
    monkeypatch.setattr(sys, "argv", ["p"] + [a.format(**names) for a in argv])
    with pytest.raises(error) as e:
        pr.parse_args()
    if error is SystemExit:
        assert e.value.code == 2
        assert capsys.readouterr().err.startswith("usage: data log output job ")


def test_help_text(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["p", "--help"])
    with pytest.raises(SystemExit) as e:
        pr.parse_args()
    assert e.value.code == 0
    out = capsys.readouterr().out
    assert out.startswith("usage: data log output job [-h] [--task_id TASK_ID]")
    for line in ["--task_id TASK_ID, -tid TASK_ID", "--sleep_time SLEEP_TIME",
                 "--extra_conf_path EXTRA_CONF_PATH, -ec EXTRA_CONF_PATH",
                 "task_id", "sleep_time", "extra json conf path"]:
        assert line in out


# -- the progress line -----------------------------------------------------

@pytest.mark.parametrize("args, message", [
    (("a", 1, 2.5), "a12.5"),
    ((), ""),
    (("epoch:3/50, cost:7.5s",), "epoch:3/50, cost:7.5s"),
    ((None, [1], 3.0, float("nan")), "None[1]3.0nan"),
], ids=["mixed", "none", "message", "text-forms"])
def test_nb_print_one_write_no_flush(monkeypatch, args, message):
    out = Stdout()
    monkeypatch.setattr(sys, "stdout", out)
    stamp = time.strptime("2026-03-05 08:15:42", "%Y-%m-%d %H:%M:%S")
    fixed = type("FixedClock", (), {"strftime": staticmethod(time.strftime),
                                    "localtime": staticmethod(lambda: stamp)})
    monkeypatch.setattr(pr, "time", fixed)
    assert pr.nb_print(*args) is None
    assert out.events == ["[Quillonix Data Augment Search 03-05 08:15:42] %s\n" % message]


def test_nb_print_stamp_is_local_time_now(monkeypatch):
    out = Stdout()
    monkeypatch.setattr(sys, "stdout", out)
    before = time.strftime("%m-%d %H:%M:%S")
    pr.nb_print("x")
    after = time.strftime("%m-%d %H:%M:%S")
    stamp = out.events[0][len("[Quillonix Data Augment Search "):][:14]
    assert stamp in (before, after)


def test_nb_print_signature_as_a_python_def():
    namespace = {}
    exec("def nb_print(*args): pass", namespace)
    assert inspect.signature(pr.nb_print) == inspect.signature(namespace["nb_print"])
    with pytest.raises(TypeError) as ours:
        pr.nb_print("a", end="")
    with pytest.raises(TypeError) as python:
        namespace["nb_print"]("a", end="")
    assert str(ours.value) == str(python.value)


# -- following a result log ------------------------------------------------

def test_defaults_follow_task_0_in_the_current_directory(relay, tmp_path, monkeypatch):
    # Everything is there at the first pass: three lines, one flush, and no
    # pause after it besides the first one.
    monkeypatch.chdir(tmp_path)
    job = Job(tmp_path)
    job.append(record(1, 0.5) + record(2, 3) + record(3, 12.3))
    run = relay({"epochs": 3})
    assert run.error is None
    assert run.out.messages == ["epoch:1/3, cost:0.5s", "epoch:2/3, cost:3s",
                                "epoch:3/3, cost:12.3s"]
    assert run.out.events[-1] is FLUSH and run.out.flushes == 1
    assert run.clock.sleeps == [10]


def test_first_trial_directory_of_the_first_successful_poll(relay, job):
    late = []

    def trials_appear():
        job.trial("Trainable_1")
        job.trial("Trainable_0")

    def later_trials():
        for name in ["Trainable-9", "Trainable_00"]:  # both sort before Trainable_1
            job.append(record(1, 99) + record(2, 99), name)
        late.append(True)

    steps = [None, None, trials_appear, later_trials,
             lambda: job.append(record(1, 1) + record(2, 2))]
    run = relay(in_cache(job, epochs=2, sleep_time=4), steps=steps)
    assert run.error is None and late
    assert run.out.messages == ["epoch:1/2, cost:1s", "epoch:2/2, cost:2s"]
    # first pause, two empty polls, then two passes without a log
    assert run.clock.sleeps == [4, 4, 4, 4, 4]


@pytest.mark.parametrize("settings, argv, layout", [
    ({"task_id": 4, "model_name": "m?", "sub": "runs[1]*"}, [], (4, "m?")),
    ({"model_name": "resnet"}, ["-tid", "12"], (12, "resnet")),
], ids=["pattern-characters-in-names", "task-id-option"])
def test_job_directory_named_by_the_options(relay, tmp_path, settings, argv, layout):
    task_id, model = layout
    root = tmp_path / settings.pop("sub", "cache")
    Job(root, task_id, model).append(record(1, 1))
    # a tree that the names would match if they were read as patterns
    Job(tmp_path / "runs1", task_id, "mX").append(record(1, 99))
    run = relay(dict(settings, epochs=1, cache_path=str(root)), *argv)
    assert run.error is None
    assert run.out.messages == ["epoch:1/1, cost:1s"]


@pytest.mark.parametrize("wall, own, cost", [
    (5.0, 5, "5"),
    (5.0, 5.0, "5.0"),
    (31.5, 12.0, "31.5"),
    (0.01, 12.0, "12.0"),
    (0, 2.675, "2.67"),
    (0, 0.125, "0.12"),
    (7.456, 1, "7.46"),
    (0, float("nan"), "nan"),
    (0, float("inf"), "inf"),
], ids=["tie-int", "tie-float", "wall-longer", "own-longer", "stored-value-rounded",
        "tie-to-even", "wall-rounded", "nan", "infinity"])
def test_cost_is_the_longer_of_wall_interval_and_own_time(relay, job, wall, own, cost):
    steps = [job.trial, relay_step_later(job, wall, record(1, own))]
    run = relay(in_cache(job, epochs=1, sleep_time=1), steps=steps)
    assert run.error is None
    assert run.out.messages == ["epoch:1/1, cost:%ss" % cost]


def relay_step_later(job, seconds, data):
    """A step that moves the relay's clock on by `seconds` and appends `data`."""
    def step():
        pr.time.now += seconds
        job.append(data)
    return step


def test_only_new_iterations_are_reported(relay, job):
    steps = [
        None,
        relay_step_later(job, 1, record(1, 0)),
        # repeated and lower iterations: no line, the reference time stays
        relay_step_later(job, 3, record(1, 0) + record(0, 0) + b'{"training_iteration": 1}\n'),
        # two new lines in one pass: the second counts from the first
        relay_step_later(job, 4, record(2, 0) + record(3, 0.5)),
    ]
    job.trial()
    run = relay(in_cache(job, epochs=3, sleep_time=2), steps=steps)
    assert run.error is None
    assert run.out.messages == ["epoch:1/3, cost:1.0s", "epoch:2/3, cost:7.0s",
                                "epoch:3/3, cost:0.5s"]
    # no log at the first pass (no flush), then one flush per pass
    assert run.out.flushes == 3 and run.clock.sleeps == [2, 2, 2, 2]


def test_lines_go_to_sys_stdout_as_it_is_at_each_write(relay, job):
    second = Stdout()
    steps = [lambda: job.append(record(1, 1)),
             lambda: (setattr(sys, "stdout", second), job.append(record(2, 2)))]
    run = relay(in_cache(job, epochs=2, sleep_time=1), steps=steps)
    assert run.error is None
    assert run.out.messages == ["epoch:1/2, cost:1s"] and run.out.flushes == 1
    assert second.messages == ["epoch:2/2, cost:2s"] and second.flushes == 1


@pytest.mark.parametrize("epochs, iterations", [
    (3, [1, 2, 3]),
    (50, [49, 50.0]),
    (2.0, [1, 2]),
], ids=["int", "float-iteration", "float-epochs"])
def test_ends_once_epochs_is_reported(relay, job, epochs, iterations):
    job.append(b"".join(record(i, 1) for i in iterations))
    run = relay(in_cache(job, epochs=epochs, sleep_time=1))
    assert run.error is None and len(run.out.messages) == len(iterations)
    assert run.out.messages[-1] == "epoch:%s/%s, cost:1s" % (iterations[-1], epochs)
    assert run.clock.sleeps == [1]


@pytest.mark.parametrize("epochs, iterations", [
    ("3", [1, 2, 3]),
    (3, [1, 2]),
    (3, [1, 2, 4]),
], ids=["epochs-as-text", "trial-stopped-early", "iterations-pass-the-mark"])
def test_keeps_polling_when_epochs_is_never_met(relay, job, epochs, iterations):
    job.append(b"".join(record(i, 1) for i in iterations))
    run = relay(in_cache(job, epochs=epochs, sleep_time=3), steps=[None] * 4)
    assert isinstance(run.error, Exhausted)  # the clock's own error, passed on unchanged
    assert len(run.out.messages) == len(iterations)
    assert run.clock.sleeps == [3] * 5 and run.out.flushes == 4


def test_waits_silently_for_the_result_log(relay, job):
    job.trial()
    run = relay(in_cache(job, epochs=1, sleep_time=2), steps=[None] * 3)
    assert isinstance(run.error, Exhausted)
    assert run.out.events == [] and run.clock.sleeps == [2] * 4


def test_split_lines_wait_for_their_end(relay, job, monkeypatch):
    # Each pass reads what is new since the last complete line; a line still
    # being written, a multi-byte character cut in two or a line feed still
    # to come after its carriage return, is read again once complete.
    second = '{"training_iteration": 2, "time_this_iter_s": 1, "note": "café"}\n'.encode()
    cut = second.index("é".encode()) + 1
    fourth = record(4, 1).replace(b"\n", b"\r\n")
    chunks = [record(1, 1) + second[:cut], second[cut:] + record(3, 1) + fourth[:-1],
              fourth[-1:]]
    reads = counting_reads(monkeypatch)
    steps = [lambda: job.append(chunks[0]), lambda: job.append(chunks[1]),
             lambda: job.append(chunks[2])]
    run = relay(in_cache(job, epochs=4, sleep_time=1), steps=steps)
    assert run.error is None
    assert run.out.messages == ["epoch:%d/4, cost:1s" % i for i in (1, 2, 3, 4)]
    pending = [len(record(1, 1)), len(second) + len(record(3, 1))]
    assert reads == [len(chunks[0]), len(chunks[0]) - pending[0] + len(chunks[1]),
                     len(chunks[0] + chunks[1]) - sum(pending) + len(chunks[2])]


def counting_reads(monkeypatch):
    """Counts the bytes each opening of the log hands to the relay."""
    reads = []

    class Counted:
        def __init__(self, f):
            self.f = f

        def __getattr__(self, name):
            return getattr(self.f, name)

        def read(self, *args):
            data = self.f.read(*args)
            reads.append(len(data))
            return data

    def counted_open(path, *args, **kwargs):
        f = open(path, *args, **kwargs)
        return Counted(f) if str(path).endswith("result.json") else f

    monkeypatch.setattr(pr, "open", counted_open, raising=False)
    return reads


def test_a_pass_reads_only_the_appended_bytes(relay, job, monkeypatch):
    history = b"".join(record(i, 0.5, config={"hp_policy": [0.1] * 40}) for i in range(1, 501))
    job.append(history)
    appended = [record(501, 0.5), record(502, 0.5, v=float("nan")) + record(503, 0.5)]
    reads = counting_reads(monkeypatch)
    steps = [None, lambda: job.append(appended[0]), None, lambda: job.append(appended[1])]
    run = relay(in_cache(job, epochs=503, sleep_time=1), steps=steps)
    assert run.error is None and len(run.out.messages) == 503
    assert reads == [len(history), len(appended[0]), 0, len(appended[1])]


@pytest.mark.parametrize("data, error, args", [
    (record(1, 1) + b"not json\n", json.JSONDecodeError, None),
    (record(1, 1) + b"\n", json.JSONDecodeError, None),
    (record(1, 1) + b'{"training_iteration": 2, "time_this_iter_s": 1, "k": "\xff"}\n',
     UnicodeDecodeError, None),
    (record(1, 1) + b'{"time_this_iter_s": 1}\n', KeyError, ("training_iteration",)),
    (record(1, 1) + b'{"training_iteration": 2}\n', KeyError, ("time_this_iter_s",)),
    (record(1, 1) + record("2", 1), TypeError, None),
], ids=["not-json", "blank-line", "not-utf8", "no-iteration", "no-own-time", "text-iteration"])
def test_a_bad_complete_line_ends_the_relay(relay, job, data, error, args):
    job.append(data)
    run = relay(in_cache(job, epochs=5, sleep_time=1))
    assert type(run.error) is error
    if args is not None:
        assert run.error.args == args
    assert run.out.messages == ["epoch:1/5, cost:1s"] and run.clock.sleeps == [1]


@pytest.mark.parametrize("bad", [
    b"\r\n",
    b"[1,\r\n",
    b"{\r\n",
    b'{"training_iteration": 2,\r',  # a lone carriage return ends the line, as in text mode
    b'{"training_iteration": 2, "time_this_iter_s": 1, "k": "\r\n',
], ids=["blank-line", "open-list", "open-object", "lone-cr", "cr-in-a-text"])
def test_a_bad_line_s_error_is_the_one_text_mode_gives(relay, job, bad):
    # The line ends translated as text mode does, so the error names the
    # line, column and character a reader of the log as text sees.
    job.append(record(1, 1).replace(b"\n", b"\r\n") + bad + record(2, 1))
    run = relay(in_cache(job, epochs=5, sleep_time=1))
    expected = text_mode_error(job.log())
    assert type(run.error) is json.JSONDecodeError
    assert (str(run.error), run.error.doc) == (str(expected), expected.doc)
    assert run.out.messages == ["epoch:1/5, cost:1s"]


def test_a_blank_crlf_line_s_error_names_char_1(relay, job):
    job.append(record(1, 1) + b"\r\n")
    run = relay(in_cache(job, epochs=5, sleep_time=1))
    assert str(run.error) == "Expecting value: line 2 column 1 (char 1)"


# The log of a trial before it restarted: two reported lines and a third one
# never finished; then the log that follows the restart, whose first lines
# repeat reported iterations, with its last line still being written.
BEFORE = b"".join(record(i, 1, note="before" * 40) for i in (1, 2)) + record(3, 9)[:12]
AFTER = record(1, 5) + record(2, 5) + record(3, 1) + record(4, 1)[:10]
LONGER = b"".join(record(i, 5, note="after" * 60) for i in (1, 2)) + AFTER[len(record(1, 5) * 2):]


@pytest.mark.parametrize("restart", [
    lambda job: [lambda: job.truncate(AFTER)],
    lambda job: [job.truncate, lambda: job.append(AFTER)],
    lambda job: [lambda: job.replace(LONGER)],
    lambda job: [lambda: os.remove(job.log()), lambda: job.append(AFTER)],
], ids=["truncated-and-rewritten", "truncated-then-appended", "replaced-by-a-longer-file",
        "removed-then-written-anew"])
def test_a_restarted_log_is_read_again_from_its_start(relay, job, restart):
    # As `tail -F`: a log shorter than the offset, or another file, is read
    # from its start; only iterations beyond the last one printed print, and
    # the half-line rule holds in the new log too.
    steps = [lambda: job.append(BEFORE)] + restart(job) + [
        lambda: job.append(record(4, 1)[10:])]
    run = relay(in_cache(job, epochs=4, sleep_time=1), steps=steps)
    assert run.error is None
    assert run.out.messages == ["epoch:%d/4, cost:1s" % i for i in (1, 2, 3, 4)]
    assert run.clock.sleeps == [1] * len(steps)


def test_a_log_gone_when_opened_is_waited_for(relay, job, monkeypatch):
    # Between the test for the log and its opening, the log is removed (a
    # replacement under way): the pass waits for the new file.
    opened = []

    def vanishing_open(path, *args, **kwargs):
        if str(path).endswith("result.json"):
            opened.append(path)
            if len(opened) == 2:
                os.remove(path)
        return open(path, *args, **kwargs)

    monkeypatch.setattr(pr, "open", vanishing_open, raising=False)
    steps = [lambda: job.append(BEFORE), None, lambda: job.append(AFTER + record(4, 1)[10:])]
    run = relay(in_cache(job, epochs=4, sleep_time=1), steps=steps)
    assert run.error is None and len(opened) == 3
    assert run.out.messages == ["epoch:%d/4, cost:1s" % i for i in (1, 2, 3, 4)]


def test_follows_a_writer_that_truncates_then_replaces_the_log(monkeypatch, tmp_path, job):
    settings = tmp_path / "s.json"
    settings.write_text(json.dumps(in_cache(job, epochs=5, sleep_time=0.01)))
    monkeypatch.setattr(sys, "argv", ["p", "-ec", str(settings)])
    out = Stdout()
    monkeypatch.setattr(sys, "stdout", out)
    failures = []

    def printed(count):
        deadline = time.monotonic() + 5
        while len(out.messages) < count and time.monotonic() < deadline:
            time.sleep(0.005)

    def writer():
        try:
            job.append(b"".join(record(i, 100, run="first" * 20) for i in (1, 2)))
            printed(2)
            job.truncate(record(1, 100) + record(3, 100))  # restarted from a checkpoint
            printed(3)
            job.replace(b"".join(record(i, 100, run="second" * 30) for i in range(1, 6)))
        except BaseException as e:
            failures.append(e)

    def too_long(signum, frame):
        raise TimeoutError("the relay did not end")

    thread = threading.Thread(target=writer, daemon=True)
    previous = signal.signal(signal.SIGALRM, too_long)
    try:
        signal.setitimer(signal.ITIMER_REAL, 20)
        thread.start()
        assert pr.main() is None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    thread.join(5)
    assert not failures
    assert out.messages == ["epoch:%d/5, cost:100s" % i for i in range(1, 6)]


@pytest.mark.parametrize("settings, steps, sleeps, error", [
    ({"sleep_time": 2}, [None, None], [2, 2], KeyError),
    ({"sleep_time": 2}, [None, None], [2, 2, 2], Exhausted),
], ids=["directory-chosen", "directory-not-there-yet"])
def test_epochs_is_read_once_the_directory_is_chosen(relay, job, settings, steps, sleeps, error):
    steps = list(steps)
    if error is KeyError:
        steps[-1] = job.trial
    run = relay(in_cache(job, **settings), steps=steps)
    assert type(run.error) is error and run.clock.sleeps == sleeps
    if error is KeyError:
        assert run.error.args == ("epochs",)


def test_bad_settings_fail_before_any_pause(relay, tmp_path):
    run = relay(None, "-ec", str(tmp_path / "missing.json"))
    assert isinstance(run.error, FileNotFoundError) and run.clock.sleeps == []


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("sleep_time", [0, 30], ids=["pause-0s", "pause-30s"])
@pytest.mark.parametrize("state", ["waiting", "following"])
def test_a_signal_handler_s_error_ends_the_relay_at_once(monkeypatch, tmp_path, job, state,
                                                         sleep_time):
    if state == "following":
        job.append(record(1, 1))
    settings = tmp_path / "s.json"
    settings.write_text(json.dumps(in_cache(job, epochs=5, sleep_time=sleep_time)))
    monkeypatch.setattr(sys, "argv", ["p", "-ec", str(settings)])
    monkeypatch.setattr(sys, "stdout", Stdout())

    def handler(signum, frame):
        raise Interrupted(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    start = time.monotonic()
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(Interrupted) as e:
            pr.main()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert e.value.args == (signal.SIGALRM,)
    assert time.monotonic() - start < 3
