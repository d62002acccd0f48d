// Reporting a job's result to the job platform's result service over HTTP.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// Seconds an attempt may wait for the service. A host (or a test) may bind
// the module attribute `_request_timeout` to change it; loading does not.
constexpr double kDefaultTimeout = 30.0;

const morvane::Name request_timeout_name{"_request_timeout"};

// Called for each attempt, so a newly bound value takes effect from the next attempt on.
py::object request_timeout(py::handle module) {
    return morvane::global_or(module, request_timeout_name, py::float_(kDefaultTimeout));
}

py::object percent(const char* format, py::tuple values) {
    return own(PyUnicode_Format(py::str(format).ptr(), values.ptr()));
}

// retry_times counts all attempts, the first included: 3 means at most three posts. A failed
// attempt is printed and the next one follows without a pause; a reply that passes the checks is
// returned at once. With a count of 0 or less nothing is sent and the result is None.
py::object send_request(const Args& a) {
    py::handle module = a.module();
    py::handle url = a.arg("url");
    py::handle check_json = a.arg("check_json");
    py::object count = morvane::to_index(a.arg("retry_times"));
    const Py_ssize_t attempts = PyLong_AsSsize_t(count.ptr());
    if (attempts == -1 && PyErr_Occurred()) morvane::rethrow();

    py::object requests = global(module, "requests");
    py::object http_error = requests.attr("exceptions").attr("HTTPError");
    for (Py_ssize_t i = 0; i < attempts; ++i) {
        try {
            py::object response = requests.attr("post")(
                url, py::arg("data") = a.arg("data"), py::arg("json") = a.arg("json"),
                py::arg("timeout") = request_timeout(module));
            // Raises HTTPError for 4xx and 5xx statuses, which sends such replies to the handler
            // below instead of returning them.
            response.attr("raise_for_status")();
            // Parsed only as a check and the value dropped: a body that is not JSON raises a
            // ValueError and so costs an attempt. A caller expecting another kind of body must
            // pass a false check_json.
            if (morvane::truth(check_json)) response.attr("json")();
            return response;
        } catch (py::error_already_set& e) {
            // KeyboardInterrupt and SystemExit do not derive from Exception, so they end the call
            // at once rather than being printed and retried.
            if (!e.matches(PyExc_Exception)) throw;
            py::object error = e.value();
            if (e.matches(PyExc_ValueError)) {
                morvane::print(percent("send request to url[%s] response not json. exception[%s]",
                                       py::make_tuple(url, error)));
            } else if (e.matches(http_error)) {
                // The body of this attempt's reply, if the error carries one.
                py::object reply = error.attr("response");
                py::object body = py::none();
                // Tested against None and not for truth, because a requests Response with an error
                // status is falsy and its body would be lost from the message.
                if (!reply.is_none()) body = reply.attr("content");
                morvane::print(percent("%s, response body: %s", py::make_tuple(error, body)));
            } else {
                morvane::print(percent("send request to url[%s] failed with exception[%s]",
                                       py::make_tuple(url, error)));
            }
        }
    }
    return py::none();
}

// sys.exit works by raising SystemExit, which passes through as a C++ exception; the raise after
// it keeps the noreturn promise should sys.exit be replaced by something that returns.
[[noreturn]] void exit_1(py::handle module) {
    global(module, "sys").attr("exit")(1);
    morvane::raise(PyExc_SystemExit, "sys.exit returned");  // not reached
}

// Returns None only when the service answers with ret_code "RET_OK"; no reply or another code is
// logged as an error and ends in SystemExit with status 1. A missing key in conf raises before
// anything is sent.
py::object write_back_result(const Args& a) {
    py::handle module = a.module();
    py::handle conf = a.arg("conf");

    py::dict body;
    body["result"] = a.arg("aug_res");
    body["op_id"] = morvane::to_int(py::object(conf["task_id"]));
    morvane::log(module, "info", percent("request_body %s", py::make_tuple(body)));
    py::object server = conf["NORROW_SERVER_ADD"];
    py::object path = conf["NORROW_WriteResult"];
    // Server and path are joined with nothing between them, so the path must bring its own leading
    // slash.
    py::object url = percent("http://%s%s", py::make_tuple(server, path));
    morvane::log(module, "info", percent("NORROW_SERVER_ADD url %s", py::make_tuple(url)));

    // Called with the defaults, so up to three attempts are made and a returned reply has already
    // been parsed as JSON once, which the json() calls below depend on.
    py::object response = global(module, "send_request")(url, py::arg("json") = body);
    morvane::log(module, "info", py::str("response:{}").format(response));
    if (!morvane::truth(response)) {
        morvane::log(module, "error", "send request with no response");
        exit_1(module);
    }
    morvane::log(module, "info", py::str("response.json():{}").format(response.attr("json")()));
    // get yields None when the reply has no ret_code, so such a reply is handled as a rejection.
    py::object code = response.attr("json")().attr("get")("ret_code");
    if (morvane::eq(code, py::str("RET_OK"))) {
        morvane::log(module, "info", "send request sucess");
        return py::none();
    }
    morvane::log(
        module, "error",
        percent("send request with response[%s]", py::make_tuple(response.attr("json")())));
    exit_1(module);
}

py::object is_url(const Args& a) {
    py::handle path = a.arg("path");
    if (morvane::truth(path.attr("startswith")("http://"))) return py::bool_(true);
    if (morvane::truth(path.attr("startswith")("https://"))) return py::bool_(true);
    return py::bool_(false);
}

}  // namespace

void def_write_back(morvane::Module& m) {
    m.def("write_back_result", write_back_result, {"aug_res", "conf"},
          "Report aug_res to the job platform's result service; exit with status 1 when "
          "the service rejects it or gives no answer.");
    m.def("send_request", send_request,
          {"url",
           {"data", py::none()},
           {"json", py::none()},
           {"retry_times", py::int_(3)},
           {"check_json", py::bool_(true)}},
          "POST url with up to retry_times attempts; return the first good reply or None. "
          "Each attempt waits at most 30 s, or the seconds bound to the module attribute "
          "_request_timeout.");
}

void def_is_url(morvane::Module& m) {
    m.def("is_url", is_url, {"path", "/"},
          "True when path starts with \"http://\" or \"https://\".");
}

}  // namespace policy_tools
