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
