"""Experiment base class of the search experiment.

This is a minimal stand-in for the host package's module of the same path;
a deployment replaces it with the host's own ``MorvaneExperiment``.

An experiment holds the experiment configuration (``conf``, one nested
mapping) and the search algorithm object (``algo``); the derived experiment
prepares a run from them.
"""

__all__ = ["MorvaneExperiment"]


class MorvaneExperiment:
    """An experiment configuration and the algorithm object that runs it."""

    def __init__(self, conf, algo):
        self.conf = conf
        self.algo = algo
