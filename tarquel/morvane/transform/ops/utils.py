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
"""

import ast
import json

__all__ = ["ExploitRecord", "parse_log"]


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
    return ExploitRecord(*fields)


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
