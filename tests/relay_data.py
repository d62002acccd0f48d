"""What the progress relay's tests share: a job directory tree, result-log
lines, a scripted stand-in for the module's `time` and a recording stdout."""

import json
import os
import re
import time as real_time

LINE = re.compile(r"\[Quillonix Data Augment Search (\d\d-\d\d \d\d:\d\d:\d\d)\] (.*)\n\Z", re.S)
FLUSH = object()


def record(iteration, cost, **extra):
    """One result-log line (bytes, newline-ended) with the two keys the relay reads."""
    fields = {"training_iteration": iteration, "time_this_iter_s": cost}
    fields.update(extra)
    return (json.dumps(fields) + "\n").encode()


class Job:
    """The job directory layout: <root>/pellam-job-<task>-0/<model>/Trainable*/result.json."""

    def __init__(self, root, task_id=0, model_name="efficientnet-b1"):
        self.models = root / ("pellam-job-%s-0" % task_id) / model_name

    def trial(self, name="Trainable_0"):
        path = self.models / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def log(self, name="Trainable_0"):
        return self.trial(name) / "result.json"

    def append(self, data, name="Trainable_0"):
        """Appends bytes to the trial's result log, as the trial does."""
        with open(self.log(name), "ab") as f:
            f.write(data)

    def truncate(self, data=b"", name="Trainable_0"):
        """Cuts the result log to nothing in place (same file), then writes `data`."""
        with open(self.log(name), "r+b") as f:
            f.truncate(0)
            f.write(data)

    def replace(self, data, name="Trainable_0"):
        """Puts a new file holding `data` in the result log's place, as a
        restarted trial or a sync from another node does."""
        new = self.log(name).with_name("result.json.new")
        new.write_bytes(data)
        os.replace(new, self.log(name))


def text_mode_error(path):
    """What a plain-Python reader of the log gives for its first bad line:
    the file opened as UTF-8 text (universal newlines), each line through
    json.loads."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                json.loads(line)
            except ValueError as e:
                return e
    return None


class Exhausted(Exception):
    """The clock's script ran out while the relay still wanted to pause."""


class Clock:
    """Stands in for the relay module's `time`: each pause runs the next step
    of a script (a callable or None) and records its length; `time()` reads
    `now`, which steps may move on. Time stamps come from the real clock."""

    strftime = staticmethod(real_time.strftime)
    localtime = staticmethod(real_time.localtime)

    def __init__(self, steps=(), now=1000.0):
        self.steps = list(steps)
        self.now = now
        self.sleeps = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if not self.steps:
            raise Exhausted(len(self.sleeps))
        step = self.steps.pop(0)
        if step is not None:
            step()

    def advance(self, seconds, then=None):
        """A step: the clock moves on, then `then` runs."""
        def step():
            self.now += seconds
            if then is not None:
                then()
        return step


class Stdout:
    """A stand-in for sys.stdout that records each write and each flush."""

    def __init__(self):
        self.events = []

    def write(self, text):
        self.events.append(text)
        return len(text)

    def flush(self):
        self.events.append(FLUSH)

    @property
    def messages(self):
        """The messages of the progress lines written, each checked for its form."""
        found = []
        for event in self.events:
            if event is not FLUSH:
                match = LINE.match(event)
                assert match, event
                found.append(match.group(2))
        return found

    @property
    def flushes(self):
        return sum(event is FLUSH for event in self.events)
