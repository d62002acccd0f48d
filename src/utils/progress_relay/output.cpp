// The progress line: a local time stamp and the message, in one write.
#include "progress_relay.hpp"

namespace progress_relay {

namespace {

py::object nb_print(const Args& a) {
    py::handle module = a.module();
    py::list texts;
    for (py::handle value : a.arg("args")) texts.append(morvane::own(PyObject_Str(value.ptr())));
    py::object message = py::str("").attr("join")(texts);
    py::object time = global(module, "time");
    py::object stamp = time.attr("strftime")("%m-%d %H:%M:%S", time.attr("localtime")());
    py::object line =
        py::str("[Quillonix Data Augment Search {}] {}\n").attr("format")(stamp, message);
    // No flush: the follower flushes once per pass.
    global(module, "sys").attr("stdout").attr("write")(line);
    return py::none();
}

}  // namespace

void def_output(morvane::Module& m) {
    m.def("nb_print", nb_print, {"*args"},
          "Writes one progress line to sys.stdout: the local time stamp and the text forms of "
          "the arguments joined without separator. Does not flush.");
}

}  // namespace progress_relay
