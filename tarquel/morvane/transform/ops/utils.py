"""Exploit-log reader used by the post-search policy tools.

This is a minimal stand-in for the host package's module of the same path;
a deployment replaces it with the host's own ``parse_log``.

Exploit-log format read here: one exploit step per line, in lineage order,
each line a list of six fields

    [target_trial, clone_trial, target_epochs, clone_epochs, old_config, new_config]

written as JSON (``json.dumps``) or as a Python literal such as
``['9', '8', 11, 12, {...}, {...}]``. The configs are trial configurations
whose ``search_space.hp_policy`` is the policy vector in force before
(``old_config``) and after (``new_config``) the step. Blank lines are skipped.

This is the line form of Ray Tune 2.9's PopulationBasedTraining with
``log_config=True``, which names the two trials by their experiment tags: a
tag such as ``"3_hp_policy=0_4_0_9"`` or ``"3@perturbed[...]"`` is read as
the trial number in front of it (``"3"``). Ray names the file itself
"pbt_policy_<trial id>.txt"; the post-search tools look for
"pbt_policy_%05d.txt" by trial number, so the host copies or renames it.
"""

import ast
import json
import re

__all__ = ["ExploitRecord", "parse_log"]

_TAG_NUMBER = re.compile(r"(\d+)(?:$|[_@])")


class ExploitRecord:
    """One exploit step: the fields of a log line as attributes."""

    __slots__ = ("target_trial_name", "clone_trial_name", "target_trial_epochs",
                 "clone_trial_epochs", "old_config", "new_config")

    def __init__(self, target_trial_name, clone_trial_name, target_trial_epochs,
                 clone_trial_epochs, old_config, new_config):
        self.target_trial_name = target_trial_name
        self.clone_trial_name = clone_trial_name
        self.target_trial_epochs = target_trial_epochs
        self.clone_trial_epochs = clone_trial_epochs
        self.old_config = old_config
        self.new_config = new_config

    def __repr__(self):
        return ("ExploitRecord(target=%r, clone=%r, target_epochs=%r, clone_epochs=%r)"
                % (self.target_trial_name, self.clone_trial_name,
                   self.target_trial_epochs, self.clone_trial_epochs))


def _parse_line(line, path, lineno):
    try:
        fields = json.loads(line)
    except ValueError:
        try:
            fields = ast.literal_eval(line)
        except (ValueError, SyntaxError) as exc:
            raise ValueError("%s:%d: not an exploit record: %s" % (path, lineno, exc)) from None
    if not isinstance(fields, (list, tuple)) or len(fields) != 6:
        raise ValueError("%s:%d: an exploit record has six fields" % (path, lineno))
    fields = list(fields)
    fields[0], fields[1] = _trial_number(fields[0]), _trial_number(fields[1])
    return ExploitRecord(*fields)


def _trial_number(name):
    """A Ray Tune experiment tag ("3", "3_lr=0.1", "3@perturbed[...]") names
    its trial by the number in front; other names pass unchanged."""
    if isinstance(name, str):
        match = _TAG_NUMBER.match(name)
        if match:
            return match.group(1)
    return name


def parse_log(path, schedule_epoch):
    """Read an exploit log.

    Returns ``(policy, records)``: the policy pair list, one
    ``(epochs, hp_policy)`` pair per schedule segment of the lineage with the
    epochs summing to ``schedule_epoch``, and the ExploitRecords in order.
    A log without records gives two empty lists.
    """
    records = []
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            if line.strip():
                records.append(_parse_line(line, path, lineno))
    policy = []
    start = 0
    for record in records:
        end = int(record.clone_trial_epochs)
        policy.append((end - start, record.old_config["search_space"]["hp_policy"]))
        start = end
    if records:
        policy.append((int(schedule_epoch) - start,
                       records[-1].new_config["search_space"]["hp_policy"]))
    return policy, records
