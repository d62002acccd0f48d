"""The metric written with NumPy, step by step, as the reference that the
native module must equal bit for bit; and the score/label matrices the tests
and the benchmark feed both."""

import numpy as np

kEps = np.finfo(np.float64).eps


def voc_ap(rec, prec, use_07_metric=False):
    if use_07_metric:
        ap = 0.
        for t in np.arange(0., 1.1, 0.1):
            if np.sum(rec >= t) == 0:
                p = 0
            else:
                p = np.max(prec[rec >= t])
            ap = ap + p / 11.
        return ap
    mrec = np.concatenate(([0.], rec, [1.]))
    mpre = np.concatenate(([0.], prec, [0.]))
    for i in range(mpre.size - 1, 0, -1):
        mpre[i - 1] = np.maximum(mpre[i - 1], mpre[i])
    i = np.where(mrec[1:] != mrec[:-1])[0]
    return np.sum((mrec[i + 1] - mrec[i]) * mpre[i + 1])


def precision_recall_one_class(y_true, y_score, distinct_threshold=True):
    desc_score_indices = np.argsort(y_score, kind="mergesort")[::-1]
    y_score = y_score[desc_score_indices]
    y_true = y_true[desc_score_indices]
    if distinct_threshold == False:  # noqa: E712 -- 0 and 0.0 select this mode too
        tps = np.cumsum(y_true)
        fps = (1 + np.arange(len(y_score))) - tps
    else:
        distinct_value_indices = np.where(np.diff(y_score))[0]
        threshold_idxs = np.r_[distinct_value_indices, len(y_score) - 1]
        tps = np.cumsum(y_true)[threshold_idxs]
        fps = (1 + threshold_idxs) - tps
    precision = tps / ((tps + fps) + kEps)
    precision[np.isnan(precision)] = 0
    recall = tps / (tps[-1] + kEps)
    return voc_ap(recall, precision)


def map_calculate(y_true, y_score, return_ap=False):
    assert y_true.shape == y_score.shape, \
        "y_true shape {} is different from y_score shape {}!".format(y_true.shape, y_score.shape)
    n = y_score.shape[-1]
    score = np.zeros(n)
    for c in range(n):
        score[c] = precision_recall_one_class(y_true[:, c], y_score[:, c])
    mAP = np.average(score)
    if return_ap:
        return mAP, score
    return mAP


def matrices(rows, cols, ties=False, seed=0, positives=0.3):
    """Labels (int64 0/1) and float64 scores that follow the labels loosely;
    with `ties`, scores rounded to two decimals so runs of equal scores are
    long."""
    rng = np.random.default_rng(seed)
    y_true = (rng.random((rows, cols)) < positives).astype(np.int64)
    y_score = rng.random((rows, cols)) + 0.5 * y_true
    if ties:
        y_score = np.round(y_score, 2)
    return y_true, y_score


COLUMN_KINDS = ["continuous", "ties", "weights", "nan", "infinite", "extreme"]


def typed_matrices(rows, cols, labels_dtype, scores_dtype, kind, seed=0):
    """Labels and scores of the given dtypes, their columns of one `kind`:
    "continuous" and "ties" as in `matrices`; "weights", labels that are not
    0/1 (fractions for floating labels, so their cumulative sums round);
    "nan" and "infinite", such values among floating scores and labels;
    "extreme", values near the ends of each floating dtype's range (scores
    whose differences overflow, labels whose sums overflow or underflow).
    Integer scores are the scores scaled to a few dozen distinct values."""
    labels_dtype, scores_dtype = np.dtype(labels_dtype), np.dtype(scores_dtype)
    rng = np.random.default_rng(seed)
    y_true, y_score = matrices(rows, cols, ties=kind == "ties", seed=seed)
    y_true = y_true.astype(np.float64)
    hit = rng.random((rows, cols))
    if kind == "weights":
        y_true = y_true * (rng.random((rows, cols)) if labels_dtype.kind == "f"
                           else rng.integers(0, 4, (rows, cols)))
    elif kind == "nan":
        y_score[hit < 0.05] = np.nan
        y_true[hit > 0.99] = np.nan
    elif kind == "infinite":
        # One of each infinity per column (two in a row make NumPy warn),
        # and an infinite label in the last column.
        y_score[0], y_score[-1] = np.inf, -np.inf
        y_true[rows // 2, -1] = np.inf
    elif kind == "extreme":
        if scores_dtype.kind == "f":
            top = float(np.finfo(scores_dtype).max)
            y_score = np.where(hit < 0.5, -top, top) * (0.5 + 0.5 * y_score / 1.5)
        if labels_dtype.kind == "f":
            big, tiny = float(np.finfo(labels_dtype).max), float(np.finfo(labels_dtype).tiny)
            scale = np.where(np.arange(cols) % 2 == 0, big / 4, tiny / 3)
            y_true = y_true * scale
    if scores_dtype.kind in "iu":
        y_score = np.nan_to_num(y_score * 20, posinf=100, neginf=0)
    elif scores_dtype.kind == "b":
        y_score = y_score > 0.7
    if labels_dtype.kind in "iub":
        y_true = np.nan_to_num(y_true, posinf=1)
    with np.errstate(all="ignore"):
        return y_true.astype(labels_dtype), y_score.astype(scores_dtype)
