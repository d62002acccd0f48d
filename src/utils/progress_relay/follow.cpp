// The relay itself: wait for the job's first trial directory, then follow its
// result log pass by pass, printing a line per iteration beyond the last one
// reported, until the configured last iteration has been reported.
#include "progress_relay.hpp"

namespace progress_relay {

namespace {

using morvane::ok;
using morvane::own;

// Pending signals run before and after every pause, so a handler's error (a
// Ctrl-C) ends the relay at once, also between pauses of 0 s.
void pause(py::handle module, py::handle seconds) {
    ok(PyErr_CheckSignals());
    global(module, "time").attr("sleep")(seconds);
    ok(PyErr_CheckSignals());
}

py::object clock(py::handle module) { return global(module, "time").attr("time")(); }

// A complete line's text with its line end as text mode reads it: "\r\n"
// and a lone "\r" become "\n", so a decoding error names the position that
// a reader of the log as text would see. Lines come from bytes.splitlines,
// so a carriage return can only be their end.
py::object universal_line_end(py::handle text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    Py_ssize_t cut = 0;
    if (length >= 1 && PyUnicode_READ_CHAR(text.ptr(), length - 1) == '\r') {
        cut = 1;
    } else if (length >= 2 && PyUnicode_READ_CHAR(text.ptr(), length - 1) == '\n' &&
               PyUnicode_READ_CHAR(text.ptr(), length - 2) == '\r') {
        cut = 2;
    }
    if (cut == 0) return py::reinterpret_borrow<py::object>(text);
    py::object kept = own(PyUnicode_Substring(text.ptr(), 0, length - cut));
    return own(PyUnicode_Concat(kept.ptr(), py::str("\n").ptr()));
}

// The follow state of one result log.
struct Follower {
    py::handle module;
    py::object epochs;
    py::object last = py::int_(0);
    py::object reference;              // time of the last progress line, or of the choice
    long long offset = 0;              // bytes of the log consumed so far
    py::object identity = py::none();  // (st_dev, st_ino) of the file last read

    // One complete line of the log, decoded here as UTF-8.
    void report(py::handle line) {
        py::object text = universal_line_end(line.attr("decode")("utf-8"));
        py::object record = global(module, "json").attr("loads")(text);
        py::object iteration = record["training_iteration"];
        if (!morvane::gt(iteration, last)) return;  // neither the line nor the clock moves on
        py::object wall = morvane::sub(clock(module), reference);
        py::object own_time = record["time_this_iter_s"];
        py::object cost = morvane::gt(wall, own_time) ? wall : own_time;
        reference = clock(module);
        py::object rounded = global(module, "round")(cost, 2);
        global(module, "nb_print")(
            py::str("epoch:{}/{}, cost:{}s").attr("format")(iteration, epochs, rounded));
        last = iteration;
    }

    // Follows the log by name, as `tail -F` does: a log that is now another
    // file than the one last read (replaced, or removed and written anew),
    // or one shorter than the offset (truncated), is read again from its
    // start. The last iteration stays, so only iterations beyond it print.
    void rewind_if_restarted(py::handle f) {
        py::object status = global(module, "os").attr("fstat")(f.attr("fileno")());
        py::object now = py::make_tuple(status.attr("st_dev"), status.attr("st_ino"));
        const bool replaced = !identity.is_none() && !morvane::eq(now, identity);
        if (replaced || morvane::gt(py::int_(offset), status.attr("st_size"))) offset = 0;
        identity = now;
    }

    // One pass over what was appended since the previous one; false when
    // the log has gone between the test for it and its opening (being
    // replaced), which the caller treats as a log not there yet. A last
    // line still being written (no line end yet) is left for a later pass:
    // the offset stays at its start. A line ending in a lone carriage return
    // at the end of the data waits too, as its line feed may follow. The log
    // is read as bytes so that the offset counts bytes and a character cut
    // in two by the writer is only decoded once whole.
    bool pass(py::handle path) {
        py::object file;
        try {
            file = global(module, "open")(path, "rb");
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileNotFoundError)) return false;
            throw;
        }
        morvane::closing(file, [&](py::handle f) {
            rewind_if_restarted(f);
            f.attr("seek")(offset);
            py::object data = f.attr("read")();
            py::list lines = data.attr("splitlines")(true);
            Py_ssize_t count = PyList_GET_SIZE(lines.ptr());
            if (count > 0) {
                py::handle tail = PyList_GET_ITEM(lines.ptr(), count - 1);
                if (!morvane::truth(tail.attr("endswith")(py::bytes("\n")))) --count;
            }
            long long consumed = 0;
            for (Py_ssize_t i = 0; i < count; ++i) {
                py::handle line = PyList_GET_ITEM(lines.ptr(), i);
                report(line);
                consumed += PyBytes_GET_SIZE(line.ptr());
            }
            global(module, "sys").attr("stdout").attr("flush")();
            offset += consumed;
        });
        return true;
    }
};

py::object main(const Args& a) {
    py::handle module = a.module();
    py::object options = global(module, "parse_args")();
    py::object path = global(module, "os").attr("path");
    py::object glob = global(module, "glob");

    py::object cache_path = options.attr("get")("cache_path", "");
    py::object task_id = options["task_id"];
    py::object model_name = options.attr("get")("model_name", "efficientnet-b1");
    py::object job = py::str("pellam-job-{}-0").attr("format")(task_id);
    // Only the trial part is a pattern: a directory whose name holds glob
    // characters ("run[1]") is still the directory named.
    py::object parent = path.attr("join")(cache_path, job, model_name);
    py::object pattern = path.attr("join")(glob.attr("escape")(parent), "Trainable*");

    py::object sleep_time = options["sleep_time"];
    pause(module, sleep_time);
    py::object found = glob.attr("glob")(pattern);
    while (!morvane::truth(found)) {
        pause(module, sleep_time);
        found = glob.attr("glob")(pattern);
    }
    // Chosen once: trial directories made later are never followed.
    py::object trial_dir = global(module, "sorted")(found)[py::int_(0)];
    py::object log_path = path.attr("join")(trial_dir, "result.json");

    Follower follower;
    follower.module = module;
    follower.epochs = options["epochs"];
    follower.reference = clock(module);
    for (;;) {
        ok(PyErr_CheckSignals());
        if (!morvane::truth(path.attr("isfile")(log_path)) || !follower.pass(log_path)) {
            pause(module, sleep_time);
            continue;
        }
        if (morvane::eq(follower.last, follower.epochs)) return py::none();
        pause(module, sleep_time);
    }
}

}  // namespace

void def_follow(morvane::Module& m) {
    m.def("main", main, {},
          "Runs the relay with the options of parse_args(): waits for the job's first trial "
          "directory, then prints a progress line per new iteration of its result.json until "
          "the iteration `epochs` has been reported.");
}

}  // namespace progress_relay
