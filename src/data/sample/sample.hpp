// The concerns of sample: the per-line rules of a list file, reading a list
// into a table, and the random and stratified samplers.
#pragma once

#include <vector>

#include "morvane/native.hpp"

namespace sample {

namespace py = pybind11;

// --- line_rules.cpp: one list line into the two columns
//
// Each line is stripped, cut at the first separator, its image path given
// the suffix when it has no extension, and the two fields appended to the
// columns `columns[names[0]]` and `columns[names[1]]` (fetched at the first
// line, so an empty list leaves `columns` empty). str lines are cut natively
// with str's own rules; every other kind of value takes the interpreter's
// methods, so their errors are the interpreter's.
// Label cells lately made from the bytes of the list being read.
struct LabelCells {
    static constexpr size_t size = 1024, longest = 24;
    struct Slot {
        py::object value;
        size_t length = 0;
        char text[longest];
    };
    std::vector<Slot> slots = std::vector<Slot>(size);
};

class LineRules {
public:
    LineRules(py::handle module, py::handle sep, py::handle names, py::handle img_suffix,
              py::handle columns);

    // The line held in `text` (a str) between `begin` and `end`.
    void add(PyObject* text, Py_ssize_t begin, Py_ssize_t end);
    // The line held in ASCII bytes between `begin` and `end`.
    void add_ascii(const char* data, Py_ssize_t begin, Py_ssize_t end);
    // A line as a file object gives it.
    void add(py::handle line);

private:
    enum class Cut { text, whitespace, interpreter };

    template <class T, class Cells>
    void add_chars(const T* d, Py_ssize_t begin, Py_ssize_t end, const Cells& cells);
    void add_parts(py::handle parts);
    py::object with_suffix(py::object path);
    void append(py::object& column, long which, py::object value);

    py::handle module_, sep_, names_, img_suffix_, columns_;
    Cut cut_;
    std::vector<Py_UCS4> sep_chars_;
    py::object splitext_;  // os.path.splitext as found at the call, when it is not posix's own
    bool suffix_is_text_;  // an exact str: appended natively (skipped when empty)
    py::object column0_, column1_;
    LabelCells labels_;
};

// --- parse_csv.cpp: _parse_csv
void def_parse_csv(morvane::Module& m);
// posixpath.splitext as the module found it when it was loaded.
const morvane::Original& posix_splitext();

// --- random_sample.cpp: random_sample, _multi_label_stratify_sample
void def_random_sample(morvane::Module& m);

// --- stratify_sample.cpp: stratify_sample, _single_label_stratify_sample
void def_stratify_sample(morvane::Module& m);

// Shared by the samplers: len(df) as an int, and the first part that
// train_test_split returns for `table` with the given keywords.
py::object row_count(py::handle table);
py::object first_split(py::handle module, py::handle table, py::handle keywords);

}  // namespace sample
