// The characters of a str as the C type its kind stores them in, so a
// native loop over text is written once, as a template, for every width.
#pragma once

#include <Python.h>

namespace morvane {

// f(data) with the characters of the ready str `text` as `const Py_UCS1*`,
// `const Py_UCS2*` or `const Py_UCS4*`; returns what f returns.
template <class F>
decltype(auto) with_chars(PyObject* text, F&& f) {
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return f(static_cast<const Py_UCS1*>(PyUnicode_1BYTE_DATA(text)));
        case PyUnicode_2BYTE_KIND:
            return f(static_cast<const Py_UCS2*>(PyUnicode_2BYTE_DATA(text)));
        default:
            return f(static_cast<const Py_UCS4*>(PyUnicode_4BYTE_DATA(text)));
    }
}

}  // namespace morvane
