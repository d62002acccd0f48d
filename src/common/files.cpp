/*
 * Writes files so that the target's name goes from the old content to the complete new one in a
 * single step: text goes to a temporary file in the same directory, which is then renamed over the
 * target. Where a rename would not suit the target, or the directory refuses a new file, the
 * target is opened and written in place. write_whole_utf8 tries a system-call route before
 * write_whole, and to_csv_whole passes pandas output through write_whole. Smaller helpers read
 * lines, join paths and refuse cells with line breaks.
 */
#include "morvane/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "morvane/chars.hpp"
#include "morvane/errors.hpp"
#include "morvane/runtime.hpp"

namespace morvane {

void close_quietly(py::handle file) noexcept {
    PyObject* done = PyObject_CallMethod(file.ptr(), "close", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
}

py::object fspath_or_null(py::handle value) {
    try {
        return py::module_::import("os").attr("fspath")(value);
    } catch (py::error_already_set& e) {
        // TypeError means the value is no path, such as a file descriptor or an open file; other
        // errors go on to the caller.
        if (!e.matches(PyExc_TypeError)) throw;
        return py::object();
    }
}

py::list read_lines(py::handle module, py::handle path) {
    py::object lines;
    closing(global(module, "open")(path), [&](py::handle f) { lines = f.attr("readlines")(); });
    return lines;
}

namespace {

// Whether `e` is an OSError whose errno is one of `codes`.
bool os_error_of(const py::error_already_set& e, std::initializer_list<int> codes) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object number = e.value().attr("errno");
    // errno is None on an OSError made without a number.
    if (!PyLong_Check(number.ptr())) return false;
    const long value = PyLong_AsLong(number.ptr());
    for (int code : codes)
        if (value == code) return true;
    return false;
}

// os.unlink(path), dropping its error: used while another error is on its way out.
void remove_quietly(py::handle os, py::handle path) noexcept {
    PyObject *type, *value, *traceback;
    // The pending error is set aside first, because Python code must not be called with one set,
    // and is put back at the end.
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* done = PyObject_CallMethod(os.ptr(), "unlink", "O", path.ptr());
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    PyErr_Restore(type, value, traceback);
}

long field(py::handle stat_result, const char* name) {
    return PyLong_AsLong(stat_result.attr(name).ptr());
}

// A new file beside `real` (its name kept short enough for any file system),
// or a null object when the directory refuses it in a way that open(target,
// "w") may not: no write permission, a read-only file system, a directory
// that is missing or no directory (open then reports it as it would).
std::pair<py::object, py::object> create_beside(py::handle os, py::handle real) {
    py::object path = os.attr("path");
    py::object directory = path.attr("dirname")(real);
    py::object base = py::str(path.attr("basename")(real))[py::slice(0, 100, 1)];
    // O_EXCL makes the open fail if the name exists, so another writer's temporary file is not
    // taken over.
    py::object flags = py::int_(O_WRONLY | O_CREAT | O_EXCL);
    py::object pid = os.attr("getpid")();
    // For "run.csv" and process 42 the names are ".run.csv.42.0.tmp", ".run.csv.42.1.tmp" and so
    // on. A taken name is retried up to number 100, after which FileExistsError goes to the
    // caller.
    for (int attempt = 0;; ++attempt) {
        py::object name =
            path.attr("join")(directory, py::str(".{}.{}.{}.tmp").format(base, pid, attempt));
        try {
            // 0666 is narrowed by the umask, giving a new file the permissions open() would give
            // it.
            return {os.attr("open")(name, flags, 0666), name};
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError) && attempt < 100) continue;
            if (os_error_of(e, {EACCES, EPERM, EROFS, ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP}))
                return {py::object(), py::object()};
            throw;
        }
    }
}

}  // namespace

void write_whole(py::handle module, py::handle target, const std::function<void(py::handle)>& body,
                 py::handle open_options) {
    const py::dict options =
        open_options ? py::dict(py::reinterpret_borrow<py::object>(open_options)) : py::dict();
    // The fallback: open(target, "w") empties the target before `body` writes, so a failure midway
    // leaves it incomplete.
    auto in_place = [&] { closing(global(module, "open")(target, "w", **options), body); };
    py::module_ os = py::module_::import("os");
    py::object spelled = fspath_or_null(target);
    // a file descriptor, or what open() refuses itself
    if (!spelled || !truth(spelled)) return in_place();
    // Links are resolved so that the file behind a symbolic link is replaced and not the link
    // itself. fsdecode turns a bytes path into the str that the temporary name is built from.
    py::object real = os.attr("fsdecode")(os.attr("path").attr("realpath")(spelled));

    py::object existing;
    try {
        existing = os.attr("stat")(real);
    } catch (py::error_already_set& e) {
        // A missing file leaves `existing` null and counts as new. After any other stat error,
        // open() on the target gets to report the problem.
        if (!e.matches(PyExc_FileNotFoundError)) return in_place();
    }
    if (existing) {
        // A rename would detach the file from its other hard links and put an ordinary file where
        // a device or pipe was. It would also replace a file this user may not write, since it
        // needs write permission on the directory alone.
        if (!S_ISREG(field(existing, "st_mode")) || field(existing, "st_nlink") > 1 ||
            !truth(os.attr("access")(real, os.attr("W_OK"))))
            return in_place();
    }

    auto [fd, temporary] = create_beside(os, real);
    if (!fd) return in_place();
    try {
        py::object file;
        try {
            file = os.attr("fdopen")(fd, "w", **options);
        } catch (py::error_already_set&) {
            os.attr("close")(fd);
            throw;
        }
        // The file must be closed, and so flushed, before the replace below, or the target could
        // appear without its last buffered text.
        closing(file, body);
        if (existing) {
            py::object made = os.attr("stat")(temporary);
            const long uid = field(existing, "st_uid"), gid = field(existing, "st_gid");
            // The new file belongs to the current user and may have another group, so the old
            // owner and group are put back before the rename.
            if (field(made, "st_uid") != uid || field(made, "st_gid") != gid) {
                try {
                    os.attr("chown")(temporary, uid, gid);
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_PermissionError)) throw;
                    remove_quietly(os, temporary);
                    // `body` runs a second time here, on the target itself, so it must be able to
                    // produce its output again.
                    return in_place();
                }
            }
            // Comes after chown, which can clear the set-user-ID and set-group-ID bits. The mask
            // drops the file type: 0100644 becomes 0644.
            os.attr("chmod")(temporary, field(existing, "st_mode") & 07777);
        }
        // Both names are in one directory, so this is a rename within one file system.
        os.attr("replace")(temporary, real);
    } catch (...) {
        remove_quietly(os, temporary);
        throw;
    }
}

namespace {

// The common case of write_whole_utf8, done natively: an exact str naming a
// new file, or a regular file of one link that this user may write, which
// is no symbolic link, in a directory that takes a new file. Returns false,
// having created nothing, where write_whole's own steps must decide.
bool write_beside_natively(py::handle target, const std::string& text) {
    // A str subclass, bytes or path object goes through write_whole, which asks os.fspath.
    if (!PyUnicode_CheckExact(target.ptr())) return false;
    PyObject* raw = PyUnicode_EncodeFSDefault(target.ptr());
    if (raw == nullptr) {
        PyErr_Clear();
        return false;
    }
    py::object encoded = py::reinterpret_steal<py::object>(raw);
    const std::string path(PyBytes_AS_STRING(raw), static_cast<size_t>(PyBytes_GET_SIZE(raw)));
    // An embedded NUL would cut the path short in the C calls, and a trailing slash leaves no file
    // name.
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') return false;

    struct stat existing;
    bool exists = true;
    // lstat looks at a symbolic link itself, which then fails the regular-file test below and goes
    // to write_whole.
    if (::lstat(path.c_str(), &existing) != 0) {
        if (errno != ENOENT) return false;
        exists = false;
    } else if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1 ||
               ::access(path.c_str(), W_OK) != 0) {
        return false;
    }
    const size_t slash = path.rfind('/');
    // "out/a.csv" splits into "out/" and "a.csv"; a bare "a.csv" gets an empty directory part, so
    // the temporary name is relative too.
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Counted in bytes; write_whole shortens a longer name when it makes the temporary one.
    if (base.size() > 100) return false;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = directory + "." + base + "." + std::to_string(::getpid()) + "." +
                    std::to_string(attempt) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A taken name (up to number 100) or an interrupted call moves on to the next number;
        // other errors leave the decision to write_whole.
        if (fd < 0 && !(errno == EEXIST && attempt < 100) && errno != EINTR) return false;
    }
    auto fail = [&](const char* name) {
        // Saved because close and unlink may overwrite errno before the Python error is made from
        // it. The lambda ends in rethrow(), so it does not return to its caller.
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        if (name == nullptr) {
            PyErr_SetFromErrno(PyExc_OSError);
        } else {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, name);
        }
        rethrow();
    };
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write() may take fewer bytes than offered: if 10 of 25 go out, the next round starts at
        // byte 10 with 15 left.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(nullptr);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (exists) {
        struct stat made;
        if (::fstat(fd, &made) != 0) fail(nullptr);
        if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Not ours to give: write_whole decides (in place).
            ::close(fd);
            ::unlink(temporary.c_str());
            // The temporary file is gone and the target untouched, so write_whole can start afresh
            // with the same text.
            return false;
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) fail(nullptr);
    }
    const int closed = ::close(fd);
    // Marks the descriptor as closed, so that fail() does not close it again; by then the number
    // could belong to another file.
    fd = -1;
    // On Linux the descriptor is released even when close() reports EINTR, so that is not treated
    // as a failure.
    if (closed != 0 && errno != EINTR) fail(nullptr);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(path.c_str());
    return true;
}

// The options of a text file as pandas opens a path: UTF-8, no newline
// translation.
py::dict utf8_text() {
    py::dict options;
    options["encoding"] = "utf-8";
    options["newline"] = "";
    return options;
}

// Whether pandas takes `text` for a plain local file: no URL and no name
// from which it infers a compression.
bool plain_csv_path(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    if (truth(text.attr("__contains__")("://"))) return false;
    py::object lower = text.attr("lower")();
    // Tested on the lower-case name, so "A.CSV.GZ" is caught; "x.tar.gz" is caught by its ".gz".
    for (const char* suffix : {".gz", ".bz2", ".zip", ".xz", ".zst", ".tar"})
        if (truth(lower.attr("endswith")(suffix))) return false;
    return true;
}

}  // namespace

void write_whole_utf8(py::handle module, py::handle target, const std::string& text) {
    if (write_beside_natively(target, text)) return;
    // Decoded before write_whole starts, so text that is not valid UTF-8 raises before that route
    // opens a file.
    py::object decoded =
        own(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    write_whole(
        module, target, [&](py::handle f) { f.attr("write")(decoded); }, utf8_text());
}

void to_csv_whole(py::handle module, py::handle frame, py::handle target, py::handle options) {
    const py::dict keywords(py::reinterpret_borrow<py::object>(options));
    py::object text = fspath_or_null(target);
    // File objects, None, bytes paths, URLs and compressed names are left to pandas, with the
    // target passed as it came.
    if (!text || !plain_csv_path(text)) {
        frame.attr("to_csv")(target, **keywords);
        return;
    }
    // pandas expands a leading "~" in a path, but open() and os.stat() do not, so it is done here.
    py::object expanded = py::module_::import("os").attr("path").attr("expanduser")(text);
    write_whole(
        module, expanded, [&](py::handle f) { frame.attr("to_csv")(f, **keywords); }, utf8_text());
}

void refuse_line_breaks(py::handle rows, py::handle list_path, const char* written) {
    py::object lines = rows.attr("values").attr("tolist")();
    Py_ssize_t number = 0;
    for (py::handle row : lines) {
        ++number;
        for (py::handle cell : row) {
            PyObject* text = cell.ptr();
            if (!PyUnicode_Check(text)) continue;
            if (PyUnicode_READY(text) < 0) rethrow();
            const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
            // Py_UNICODE_ISLINEBREAK covers more than "\n" and "\r": U+0085 and U+2028 count too,
            // as in str.splitlines().
            const bool breaks = with_chars(text, [n](auto d) {
                for (Py_ssize_t i = 0; i < n; ++i)
                    if (Py_UNICODE_ISLINEBREAK(d[i])) return true;
                return false;
            });
            if (!breaks) continue;
            raise_with(PyExc_ValueError,
                       py::str("line {} of {!r} holds a line break in {!r}, which would split "
                               "its line of {!r}")
                           .format(number, list_path, cell, written));
        }
    }
}

py::object path_join(py::handle module, py::handle a, py::handle b) {
    PyObject* first = a.ptr();
    PyObject* second = b.ptr();
    // For two exact str objects the result is built below by the POSIX rules; anything else goes
    // to os.path.join.
    if (!PyUnicode_CheckExact(first) || !PyUnicode_CheckExact(second))
        return global(module, "os").attr("path").attr("join")(a, b);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(first);
    const Py_ssize_t m = PyUnicode_GET_LENGTH(second);
    // An absolute second part replaces the first: "a" and "/b" give "/b".
    if (m > 0 && PyUnicode_READ_CHAR(second, 0) == '/')
        return py::reinterpret_borrow<py::object>(b);
    // No separator is needed: "a/" and "b" give "a/b", "" and "b" give "b". An empty second part
    // after "a" falls through and gives "a/".
    if (n == 0 || PyUnicode_READ_CHAR(first, n - 1) == '/')
        return own(PyUnicode_Concat(first, second));
    // a + "/" + b, made in one piece.
    const Py_UCS4 widest =
        std::max(PyUnicode_MAX_CHAR_VALUE(first), PyUnicode_MAX_CHAR_VALUE(second));
    // Sized for the widest character of either part, so both can be copied in unchanged. "ab" and
    // "c" need 2 + 1 + 1 = 4 places, with the slash at index 2.
    py::object joined = own(PyUnicode_New(n + 1 + m, widest));
    if (PyUnicode_CopyCharacters(joined.ptr(), 0, first, 0, n) < 0) rethrow();
    PyUnicode_WRITE(PyUnicode_KIND(joined.ptr()), PyUnicode_DATA(joined.ptr()), n, '/');
    if (PyUnicode_CopyCharacters(joined.ptr(), n + 1, second, 0, m) < 0) rethrow();
    return joined;
}

}  // namespace morvane
