// The metric's arithmetic in plain C++, free of Python objects so that it
// runs with the interpreter lock released. Every step is the operation NumPy
// performs for the same array expression, in the element type NumPy's
// promotion gives that step and in the same order, so the results are
// NumPy's bit for bit.
#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace tagging_metric {

// How an element type takes part: as doubles, as NumPy's float32 or float16
// (both held as floats: a float16 is read widened to float32, which is
// exact, and its arithmetic rounds each result back to float16 as NumPy's
// float16 loops do), or as NumPy's 64-bit signed or unsigned integers
// (narrower integers and booleans are read widened to int64, which is what
// NumPy's cumulative sum and sort make of them).
enum class Elem { real, single, half, signed_int, unsigned_int };

// The C type an element is held as.
template <Elem E>
struct Stored {
    using type = double;
};
template <>
struct Stored<Elem::single> {
    using type = float;
};
template <>
struct Stored<Elem::half> {
    using type = float;
};
template <>
struct Stored<Elem::signed_int> {
    using type = std::int64_t;
};
template <>
struct Stored<Elem::unsigned_int> {
    using type = std::uint64_t;
};
template <Elem E>
using stored_t = typename Stored<E>::type;
inline size_t stored_size(Elem e) { return e == Elem::single || e == Elem::half ? 4 : 8; }

// Calls f(std::integral_constant<Elem, E>{}) for the E that `type` names, so
// a template over the element type runs for a type known only at run time.
template <class F>
void with_elem(Elem type, F&& f) {
    switch (type) {
        case Elem::real:
            return f(std::integral_constant<Elem, Elem::real>{});
        case Elem::single:
            return f(std::integral_constant<Elem, Elem::single>{});
        case Elem::half:
            return f(std::integral_constant<Elem, Elem::half>{});
        case Elem::signed_int:
            return f(std::integral_constant<Elem, Elem::signed_int>{});
        case Elem::unsigned_int:
            return f(std::integral_constant<Elem, Elem::unsigned_int>{});
    }
}

// One column of a C-ordered matrix (or a whole vector, stride 1): element j
// is data[j * stride] of the C type Elem names (stored_t).
struct Column {
    const void* data;
    Elem type;
    size_t stride;
};

struct Ranked {
    std::uint64_t key;    // order-preserving image of the score
    std::uint64_t index;  // row of the score
};

// What one column's computation needs, kept between columns of one thread.
struct Scratch {
    std::vector<Ranked> ranked, spare;
    std::vector<size_t> counts;
    // the column, gathered in row order
    std::vector<double> values, labels;
    std::vector<float> values32, labels32;
    std::vector<std::uint64_t> int_labels;
    std::vector<size_t> points;
    std::vector<double> tps_real;
    std::vector<float> tps32;
    std::vector<std::uint64_t> tps_int;
    std::vector<double> recall, precision;
    std::vector<double> envelope, terms;
};

// Watches the floating-point flags NumPy turns into warnings or errors
// (division by zero, invalid, overflow, underflow) over a computation on the
// current thread, leaving the thread's own flags as they were. The native
// code performs the same operations on the same values as NumPy, so a
// raised flag means NumPy would have reported something: the caller then
// lets NumPy compute that part itself. Where NumPy raises a flag in software
// (its float16 conversions) the native code raises it too.
class FloatFlags {
public:
    static constexpr int watched = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW;
    FloatFlags() {
        std::fegetexceptflag(&saved_, watched);
        std::feclearexcept(watched);
    }
    ~FloatFlags() { std::fesetexceptflag(&saved_, watched); }
    FloatFlags(const FloatFlags&) = delete;
    FloatFlags& operator=(const FloatFlags&) = delete;
    bool raised() const { return std::fetestexcept(watched) != 0; }

private:
    std::fexcept_t saved_;
};

// np.sum of n contiguous doubles: the reduction starts from 0.0 and adds the
// pairwise sum of each run of `bufsize` elements (NumPy's buffer size).
double numpy_sum(const double* values, size_t n, size_t bufsize);

// All-point average precision of a curve of k points.
double all_point_ap(const double* rec, const double* prec, size_t k, size_t bufsize,
                    Scratch& scratch);

// 11-point average precision; `reached` tells whether any threshold was
// reached (the value is then a NumPy scalar, otherwise the plain 0.0).
struct ElevenPoint {
    double ap;
    bool reached;
};
ElevenPoint eleven_point_ap(const double* rec, const double* prec, size_t k);

// A column-major copy of `cols` neighbouring columns of a C-ordered matrix
// (`first` gives the first column's start, the element type and the row
// length), so that each column is contiguous for the ranking. Filled by
// ranges of rows, from several threads at once.
class ColumnMajor {
public:
    ColumnMajor(Column first, size_t rows, size_t cols);
    void fill(size_t first_row, size_t end_row);
    Column column(size_t c) const;

private:
    template <class T>
    void copy_rows(std::unique_ptr<T[]>& out, size_t first_row, size_t end_row);

    Column matrix_;
    size_t rows_, cols_;
    std::unique_ptr<double[]> real_;
    std::unique_ptr<float[]> single_;  // float32 and float16
    std::unique_ptr<std::int64_t[]> signed_;
    std::unique_ptr<std::uint64_t[]> unsigned_;
};

// Ranks n rows by score and fills scratch.recall and scratch.precision with
// the curve: one point per row (every_sample) or per run of equal scores.
// The recall is held as doubles whatever its NumPy type (float32 or float16
// for such labels): voc_ap widens it to float64 first thing.
void ranked_curve(Column scores, Column labels, size_t n, bool every_sample, double eps,
                  Scratch& scratch);

}  // namespace tagging_metric
