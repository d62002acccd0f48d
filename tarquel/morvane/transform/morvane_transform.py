"""Per-epoch policy transform of the classification reader's policy mode.

This is a minimal stand-in for the host package's module of the same path;
a deployment replaces it with the host's own ``MorvaneTransform``.

The policy is a parsed PBA user-policy document (what ``json.load`` makes of
a policy file): ``policy_tools.parse_user_policy`` expands its schedule into
one policy vector per training epoch, probability then magnitude for each of
the document's ``operators``. For the current epoch, ``apply`` runs every
operator in turn, each with its probability, at the level magnitude x
``PARAMETER_MAX``, through the operators of ``pixel_ops`` (found by their
operation names, "Cutout" and "Rotate"). It returns a new pixel array and
never changes the image it is given (a reader's cached images are shared
between reads). ``pixel_ops`` is imported on first use only.
"""

import importlib
import random

import numpy as np

__all__ = ["MorvaneTransform"]

_OPS_PACKAGE = "tarquel.morvane.transform.ops"


def _ops_module(name):
    return importlib.import_module("%s.%s" % (_OPS_PACKAGE, name))


class MorvaneTransform(object):
    """Applies the policy of the current epoch to one image at a time."""

    def __init__(self, policy, stage="search", train_epochs=None):
        if policy.get("morvane_mode") != "PBA":
            raise ValueError("this policy transform reads PBA user-policy documents, not %r"
                             % (policy.get("morvane_mode"),))
        from tarquel.morvane.utils.policy_tools import parse_user_policy
        # parse_user_policy writes hp_policy into the mapping: work on a copy
        # so the caller's document stays as it was.
        expanded = parse_user_policy(dict(policy), train_epochs=train_epochs)
        self.stage = stage
        self.train_epochs = train_epochs
        self.operators = list(policy["operators"])
        self.epoch_policies = list(expanded["hp_policy"])
        self.epoch = 0

    @classmethod
    def create(cls, policy, stage="search", train_epochs=None):
        return cls(policy, stage=stage, train_epochs=train_epochs)

    def set_epoch(self, epoch):
        self.epoch = epoch

    def reset_policy(self, new_hparams):
        """One policy vector for every epoch from now on (an exploit step)."""
        self.epoch_policies = [list(new_hparams)]

    def current_policy(self):
        """The policy vector of the current epoch; the last one past the end."""
        if not self.epoch_policies:
            raise IndexError("the policy has no epochs")
        return self.epoch_policies[min(max(int(self.epoch), 0), len(self.epoch_policies) - 1)]

    def apply(self, image):
        vector = self.current_policy()
        if len(vector) < 2 * len(self.operators):
            raise ValueError("policy vector of %d values for %d operators"
                             % (len(vector), len(self.operators)))
        level_max = _ops_module("aug_utils").PARAMETER_MAX
        for i, name in enumerate(self.operators):
            probability, magnitude = vector[2 * i], vector[2 * i + 1]
            if random.random() < probability:
                image = _operator(name)(image, magnitude * level_max)
        return np.array(image)


def _operator(name):
    """The operation of pixel_ops wrapped under `name`: a TransformT, called
    as (image, level)."""
    pixel_ops = _ops_module("pixel_ops")
    wrapper = _ops_module("aug_utils").TransformT
    for value in vars(pixel_ops).values():
        if isinstance(value, wrapper) and value.name == name:
            return value
    raise KeyError("no operation named %r in %s" % (name, pixel_ops.__name__))
