// The arithmetic behind the three functions, as NumPy performs it: np.sum's
// blocked pairwise summation, the all-point and 11-point AP of a curve, the
// stable descending ranking of a column (a radix sort of order-preserving
// keys), float16 rounding with NumPy's flags, and the curve of one column
// for each pair of score and label element types, plus the column-major
// copy map_calculate ranks its columns from. Nothing here touches Python;
// the callers (curve.cpp, ranking.cpp, mean.cpp) choose the inputs and fall
// back to NumPy's way where a FloatFlags guard saw a flag raised.
#include "kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tagging_metric {

namespace {

// NumPy's pairwise summation of n doubles (n <= its buffer size): eight
// accumulators over blocks of at most 128 elements, split in halves that
// are multiples of 8 above that.
double pairwise_sum(const double* a, size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (size_t j = 0; j < 8; ++j) r[j] = a[j];
        size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

// np.maximum(a, b) of two doubles: a NaN on either side wins. Quiet
// comparisons only, so no floating-point flag is raised where NumPy raises
// none.
inline double numpy_maximum(double a, double b) {
    return (std::isgreaterequal(a, b) || std::isnan(a)) ? a : b;
}

// Order-preserving unsigned images of the scores, matching NumPy's sort
// order: for doubles NaN above everything (all NaNs equal) and -0.0 equal
// to 0.0.
inline std::uint64_t key_of(double v) {
    if (std::isnan(v)) return std::numeric_limits<std::uint64_t>::max();
    if (v == 0.0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t sign = std::uint64_t{1} << 63;
    return (bits & sign) ? ~bits : (bits | sign);
}
inline std::uint64_t key_of(std::int64_t v) {
    return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
}
inline std::uint64_t key_of(std::uint64_t v) { return v; }

// Sorts by key from highest to lowest and equal keys from the last row to
// the first: NumPy's stable ascending argsort, reversed. Large inputs go
// through a stable least-significant-digit radix sort of the complemented
// keys over the rows taken last first. The switch at 1024 rows is where
// the radix sort's fixed cost (clearing its 6 x 2048 counters) stops
// dominating: measured on one core, std::sort is faster up to about 900
// rows of two-decimal scores and 1,200 rows of continuous ones (at 512 rows
// 12-20 us against 40 us), the radix sort beyond (at 2048 rows 90-100 us
// against 150-200 us). 11-bit digits keep the counters of all six passes in
// 96 kB, counted in one pass over the keys.
void rank(std::vector<Ranked>& ranked, std::vector<Ranked>& spare, std::vector<size_t>& counts) {
    const size_t n = ranked.size();
    if (n < 1024) {
        std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            return a.key > b.key || (a.key == b.key && a.index > b.index);
        });
        return;
    }
    constexpr int kBits = 11;
    constexpr int kPasses = 6;  // 6 * 11 >= 64
    constexpr size_t kBuckets = size_t{1} << kBits;
    counts.assign(kPasses * kBuckets, 0);
    std::reverse(ranked.begin(), ranked.end());
    for (Ranked& r : ranked) {
        r.key = ~r.key;
        for (int p = 0; p < kPasses; ++p)
            ++counts[p * kBuckets + ((r.key >> (p * kBits)) & (kBuckets - 1))];
    }
    spare.resize(n);
    for (int p = 0; p < kPasses; ++p) {
        size_t* count = &counts[p * kBuckets];
        const Ranked& first = ranked[0];
        if (count[(first.key >> (p * kBits)) & (kBuckets - 1)] == n) continue;  // one digit value
        size_t offset = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            const size_t c = count[b];
            count[b] = offset;
            offset += c;
        }
        for (const Ranked& r : ranked) spare[count[(r.key >> (p * kBits)) & (kBuckets - 1)]++] = r;
        ranked.swap(spare);
    }
    for (Ranked& r : ranked) r.key = ~r.key;
}

// NumPy's float16 arithmetic: the operation in float32, the result rounded
// to the nearest float16 (ties to even), with the overflow flag where a
// finite result becomes infinite and the underflow flag where a result
// below float16's smallest normal is not exact, as NumPy's conversion
// raises them. Values are handled as the floats of equal value.
inline float to_half(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) return x;  // infinity or NaN
    if (magnitude >= 0x477ff000u) {          // 65520 and above round past 65504
        std::feraiseexcept(FE_OVERFLOW);
        return std::copysign(std::numeric_limits<float>::infinity(), x);
    }
    if (magnitude < 0x38800000u) {  // below 2**-14: multiples of 2**-24
        const float a = std::fabs(x);
        const float r = std::nearbyint(a * 0x1p24f) * 0x1p-24f;
        if (r != a) std::feraiseexcept(FE_UNDERFLOW);
        return std::copysign(r, x);
    }
    // Normal: keep 10 of float's 23 fraction bits, ties to even.
    const std::uint32_t odd = (magnitude >> 13) & 1u;
    const std::uint32_t rounded = ((magnitude + 0xfffu + odd) & ~0x1fffu) | (bits & 0x80000000u);
    float r;
    std::memcpy(&r, &rounded, sizeof r);
    return r;
}

// A double rounded straight to float16 (NumPy's cast of a float64 scalar
// to float16), with the same flags.
inline float double_to_half(double x) {
    const double a = std::fabs(x);
    if (!std::isfinite(a)) return static_cast<float>(x);
    if (a >= 65520.0) {
        std::feraiseexcept(FE_OVERFLOW);
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x));
    }
    if (a < 0x1p-14) {
        const double r = std::nearbyint(a * 0x1p24) * 0x1p-24;
        if (r != a) std::feraiseexcept(FE_UNDERFLOW);
        return static_cast<float>(std::copysign(r, x));
    }
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t odd = (bits >> 42) & 1u;
    const std::uint64_t low = (std::uint64_t{1} << 42) - 1;
    const std::uint64_t rounded = (bits + (low >> 1) + odd) & ~low;
    double r;
    std::memcpy(&r, &rounded, sizeof r);
    return static_cast<float>(r);
}

// Whether two neighbouring sorted scores differ, as np.diff finds it: the
// difference taken in the scores' own type (for floating scores two
// infinities in a row differ, with NumPy's invalid-value flag, and a
// float32 or float16 difference can overflow); integers by their keys.
template <Elem S>
inline bool differs(const stored_t<S>* values, const Ranked& a, const Ranked& b) {
    if constexpr (S == Elem::real || S == Elem::single) {
        return (values[b.index] - values[a.index]) != 0;
    } else if constexpr (S == Elem::half) {
        // Two distinct float16 values differ by at least 2**-24, so only the
        // rounding's overflow can tell the float16 difference from this one.
        return to_half(values[b.index] - values[a.index]) != 0;
    } else {
        (void)values;
        return b.key != a.key;
    }
}

// The operating points: every row, or the last row of each run of equal
// scores, as np.where(np.diff(score)) finds them.
template <Elem S>
void find_points(const stored_t<S>* values, const std::vector<Ranked>& ranked, bool every_sample,
                 std::vector<size_t>& points) {
    const size_t n = ranked.size();
    points.clear();
    if (every_sample) {
        points.resize(n);
        for (size_t k = 0; k < n; ++k) points[k] = k;
        return;
    }
    for (size_t k = 0; k + 1 < n; ++k)
        if (differs<S>(values, ranked[k], ranked[k + 1])) points.push_back(k);
    points.push_back(n - 1);
}

template <Elem E>
constexpr bool is_floating = E == Elem::real || E == Elem::single || E == Elem::half;

// The gathered copy of a floating column in scratch space.
template <Elem E>
std::vector<stored_t<E>>& gathered(Scratch& sc, bool scores) {
    if constexpr (E == Elem::real)
        return scores ? sc.values : sc.labels;
    else
        return scores ? sc.values32 : sc.labels32;
}

template <Elem S, Elem L>
void curve(const stored_t<S>* s, size_t s_stride, const stored_t<L>* l, size_t l_stride, size_t n,
           bool every_sample, double eps, Scratch& sc) {
    // The column is gathered first: the ranking then reads it in random
    // order from memory of its own instead of across the whole matrix.
    sc.ranked.resize(n);
    stored_t<S>* values = nullptr;
    if constexpr (is_floating<S>) {
        gathered<S>(sc, true).resize(n);
        values = gathered<S>(sc, true).data();
    }
    stored_t<L>* labels = nullptr;
    if constexpr (is_floating<L>) {
        gathered<L>(sc, false).resize(n);
        labels = gathered<L>(sc, false).data();
    } else {
        sc.int_labels.resize(n);
    }
    for (size_t j = 0; j < n; ++j) {
        const stored_t<S> v = s[j * s_stride];
        if constexpr (is_floating<S>) {
            // float32 and float16 keep their order and equalities as doubles.
            sc.ranked[j] = Ranked{key_of(static_cast<double>(v)), j};
            values[j] = v;
        } else {
            sc.ranked[j] = Ranked{key_of(v), j};
        }
        if constexpr (is_floating<L>)
            labels[j] = l[j * l_stride];
        else
            sc.int_labels[j] = static_cast<std::uint64_t>(l[j * l_stride]);
    }
    rank(sc.ranked, sc.spare, sc.counts);
    find_points<S>(values, sc.ranked, every_sample, sc.points);

    const size_t k = sc.points.size();
    sc.recall.resize(k);
    sc.precision.resize(k);
    if constexpr (L == Elem::real) {
        // tps: NumPy's cumsum, taken at the points; fps = (1 + position) - tps.
        sc.tps_real.resize(k);
        double t = 0.0;
        size_t next = 0;
        for (size_t r = 0; r < n && next < k; ++r) {
            const double label = labels[sc.ranked[r].index];
            t = r == 0 ? label : t + label;
            if (sc.points[next] == r) sc.tps_real[next++] = t;
        }
        const double last = sc.tps_real[k - 1] + eps;
        for (size_t i = 0; i < k; ++i) {
            const double tp = sc.tps_real[i];
            const double fp = static_cast<double>(static_cast<std::int64_t>(sc.points[i]) + 1) - tp;
            double p = tp / ((tp + fp) + eps);
            if (std::isnan(p)) p = 0.0;
            sc.precision[i] = p;
            sc.recall[i] = tp / last;
        }
    } else if constexpr (L == Elem::single || L == Elem::half) {
        // The cumsum stays in the labels' type; int64 - float32 (or float16)
        // is float64, so fps and the precision are doubles. The recall
        // divides the tps by a float64 scalar, which NumPy's value-based
        // casting turns into the tps' type: the division is float32 (or
        // float16) too.
        sc.tps32.resize(k);
        float t = 0.0f;
        size_t next = 0;
        for (size_t r = 0; r < n && next < k; ++r) {
            const float label = labels[sc.ranked[r].index];
            if (r == 0)
                t = label;
            else if constexpr (L == Elem::half)
                t = to_half(t + label);
            else
                t = t + label;
            if (sc.points[next] == r) sc.tps32[next++] = t;
        }
        const double last = static_cast<double>(sc.tps32[k - 1]) + eps;
        const float denominator = L == Elem::half ? double_to_half(last) : static_cast<float>(last);
        for (size_t i = 0; i < k; ++i) {
            const float tp = sc.tps32[i];
            const double tpd = tp;
            const double fp =
                static_cast<double>(static_cast<std::int64_t>(sc.points[i]) + 1) - tpd;
            double p = tpd / ((tpd + fp) + eps);
            if (std::isnan(p)) p = 0.0;
            sc.precision[i] = p;
            float rc = tp / denominator;
            if constexpr (L == Elem::half) rc = to_half(rc);
            sc.recall[i] = rc;
        }
    } else {
        // Integer labels add up as NumPy's int64 (signed) or uint64
        // (unsigned) cumsum does, wrapping around on overflow.
        sc.tps_int.resize(k);
        std::uint64_t t = 0;
        size_t next = 0;
        for (size_t r = 0; r < n && next < k; ++r) {
            t += sc.int_labels[sc.ranked[r].index];
            if (sc.points[next] == r) sc.tps_int[next++] = t;
        }
        for (size_t i = 0; i < k; ++i) {
            const std::uint64_t tp = sc.tps_int[i];
            const std::uint64_t position = static_cast<std::uint64_t>(sc.points[i]) + 1;
            double p, rc;
            if constexpr (L == Elem::signed_int) {
                // All in int64 up to the division: fps and tps + fps too.
                const std::uint64_t fp = position - tp;
                const double total = static_cast<double>(static_cast<std::int64_t>(tp + fp));
                const double tpd = static_cast<double>(static_cast<std::int64_t>(tp));
                p = tpd / (total + eps);
                rc =
                    tpd / (static_cast<double>(static_cast<std::int64_t>(sc.tps_int[k - 1])) + eps);
            } else {
                // int64 - uint64 is a float64 operation in NumPy.
                const double tpd = static_cast<double>(tp);
                const double fp = static_cast<double>(static_cast<std::int64_t>(position)) - tpd;
                p = tpd / ((tpd + fp) + eps);
                rc = tpd / (static_cast<double>(sc.tps_int[k - 1]) + eps);
            }
            if (std::isnan(p)) p = 0.0;
            sc.precision[i] = p;
            sc.recall[i] = rc;
        }
    }
}

template <Elem S>
void curve_for_labels(const stored_t<S>* s, size_t s_stride, Column labels, size_t n,
                      bool every_sample, double eps, Scratch& sc) {
    auto run = [&](auto tag) {
        constexpr Elem L = decltype(tag)::value;
        curve<S, L>(s, s_stride, static_cast<const stored_t<L>*>(labels.data), labels.stride, n,
                    every_sample, eps, sc);
    };
    with_elem(labels.type, run);
}

}  // namespace

double numpy_sum(const double* values, size_t n, size_t bufsize) {
    if (bufsize == 0) bufsize = n ? n : 1;
    double res = 0.0;
    for (size_t start = 0; start < n; start += bufsize)
        res += pairwise_sum(values + start, std::min(bufsize, n - start));
    return res;
}

double all_point_ap(const double* rec, const double* prec, size_t k, size_t bufsize, Scratch& sc) {
    // mpre = [0, prec..., 0] and its envelope from the right.
    std::vector<double>& mpre = sc.envelope;
    mpre.resize(k + 2);
    mpre[0] = 0.0;
    std::copy(prec, prec + k, mpre.begin() + 1);
    mpre[k + 1] = 0.0;
    for (size_t i = k + 1; i > 0; --i) mpre[i - 1] = numpy_maximum(mpre[i - 1], mpre[i]);
    // mrec = [0, rec..., 1]; one term per change of recall.
    auto mrec = [&](size_t i) { return i == 0 ? 0.0 : (i == k + 1 ? 1.0 : rec[i - 1]); };
    sc.terms.clear();
    for (size_t i = 0; i <= k; ++i) {
        const double a = mrec(i), b = mrec(i + 1);
        if (b != a) sc.terms.push_back((b - a) * mpre[i + 1]);
    }
    return numpy_sum(sc.terms.data(), sc.terms.size(), bufsize);
}

ElevenPoint eleven_point_ap(const double* rec, const double* prec, size_t k) {
    ElevenPoint out{0.0, false};
    for (int i = 0; i <= 10; ++i) {
        const double t = static_cast<double>(i) * 0.1;  // np.arange(0., 1.1, 0.1)[i]
        bool any = false, nan = false;
        double best = 0.0;
        for (size_t j = 0; j < k; ++j) {
            if (!std::isgreaterequal(rec[j], t)) continue;
            const double p = prec[j];
            if (std::isnan(p)) {
                nan = true;
            } else if (!any || std::isgreater(p, best)) {
                best = p;
            }
            any = true;
        }
        if (!any) {
            out.ap = out.ap + 0.0;  // p = 0: 0 / 11. is 0.0
            continue;
        }
        out.reached = true;
        const double p = nan ? std::numeric_limits<double>::quiet_NaN() : best;
        out.ap = out.ap + p / 11.0;
    }
    return out;
}

ColumnMajor::ColumnMajor(Column first, size_t rows, size_t cols)
    : matrix_(first), rows_(rows), cols_(cols) {
    // Left uninitialised: every element is written by fill().
    switch (first.type) {
        case Elem::real:
            real_.reset(new double[rows * cols]);
            break;
        case Elem::single:
        case Elem::half:
            single_.reset(new float[rows * cols]);
            break;
        case Elem::signed_int:
            signed_.reset(new std::int64_t[rows * cols]);
            break;
        case Elem::unsigned_int:
            unsigned_.reset(new std::uint64_t[rows * cols]);
            break;
    }
}

template <class T>
void ColumnMajor::copy_rows(std::unique_ptr<T[]>& out, size_t first_row, size_t end_row) {
    const T* in = static_cast<const T*>(matrix_.data);
    for (size_t r = first_row; r < end_row; ++r) {
        const T* row = in + r * matrix_.stride;
        for (size_t c = 0; c < cols_; ++c) out[c * rows_ + r] = row[c];
    }
}

void ColumnMajor::fill(size_t first_row, size_t end_row) {
    switch (matrix_.type) {
        case Elem::real:
            return copy_rows(real_, first_row, end_row);
        case Elem::single:
        case Elem::half:
            return copy_rows(single_, first_row, end_row);
        case Elem::signed_int:
            return copy_rows(signed_, first_row, end_row);
        case Elem::unsigned_int:
            return copy_rows(unsigned_, first_row, end_row);
    }
}

Column ColumnMajor::column(size_t c) const {
    switch (matrix_.type) {
        case Elem::real:
            return Column{real_.get() + c * rows_, Elem::real, 1};
        case Elem::single:
        case Elem::half:
            return Column{single_.get() + c * rows_, matrix_.type, 1};
        case Elem::signed_int:
            return Column{signed_.get() + c * rows_, Elem::signed_int, 1};
        case Elem::unsigned_int:
            break;
    }
    return Column{unsigned_.get() + c * rows_, Elem::unsigned_int, 1};
}

void ranked_curve(Column scores, Column labels, size_t n, bool every_sample, double eps,
                  Scratch& sc) {
    auto run = [&](auto tag) {
        constexpr Elem S = decltype(tag)::value;
        curve_for_labels<S>(static_cast<const stored_t<S>*>(scores.data), scores.stride, labels, n,
                            every_sample, eps, sc);
    };
    with_elem(scores.type, run);
}

}  // namespace tagging_metric
