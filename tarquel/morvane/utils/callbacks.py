"""Stop condition of the search trials.

This is a minimal stand-in for the host package's module of the same path;
a deployment replaces it with the host's own ``CustomStopper``.

The stopper is used in Ray Tune's callable form, ``stopper(trial_id, result)
-> bool``, called once per reported result of a trial. It does not import
Ray.
"""

__all__ = ["CustomStopper"]


class CustomStopper:
    """Stops a trial at ``epochs`` training iterations and, with early
    stopping, once ``patience`` results in a row have not improved
    ``reward_attr`` by more than ``min_delta`` over the best value so far
    (which starts at ``baseline``).
    """

    def __init__(self, *, use_early_stopping, epochs, reward_attr=None, baseline=0.1,
                 patience=30, min_delta=0.001):
        if use_early_stopping and reward_attr is None:
            raise ValueError("early stopping needs the reward_attr to watch")
        self.use_early_stopping = use_early_stopping
        self.epochs = epochs
        self.reward_attr = reward_attr
        self.baseline = baseline
        self.patience = patience
        self.min_delta = min_delta
        self._best = {}   # trial id -> best reward seen
        self._waits = {}  # trial id -> results since the last improvement

    def __call__(self, trial_id, result):
        if result.get("training_iteration", 0) >= self.epochs:
            return True
        if not self.use_early_stopping or self.reward_attr not in result:
            return False
        reward = result[self.reward_attr]
        best = self._best.get(trial_id, self.baseline)
        if reward > best + self.min_delta:
            self._best[trial_id] = reward
            self._waits[trial_id] = 0
            return False
        self._waits[trial_id] = self._waits.get(trial_id, 0) + 1
        return self._waits[trial_id] >= self.patience

    def __repr__(self):
        if not self.use_early_stopping:
            return "CustomStopper(epochs=%r)" % (self.epochs,)
        return ("CustomStopper(epochs=%r, reward_attr=%r, baseline=%r, patience=%r, "
                "min_delta=%r)" % (self.epochs, self.reward_attr, self.baseline,
                                   self.patience, self.min_delta))
