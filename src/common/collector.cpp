/*
 * Switches Python's cyclic collector off and on again for a CollectorPause. `paused_` records
 * whether this object did the switching, so a pause begun with the collector already off leaves it
 * off on resume.
 */
#include "morvane/collector.hpp"

#include "morvane/errors.hpp"

namespace morvane {

#if PY_VERSION_HEX >= 0x030A0000

void CollectorPause::pause() {
    // PyGC_Disable returns the earlier state: 0 means it was already off.
    if (!paused_) paused_ = PyGC_Disable() != 0;
}

void CollectorPause::resume() noexcept {
    if (paused_) PyGC_Enable();
    paused_ = false;
}

#else

// 3.9 has no C functions for this; the gc module's do the same.
namespace {
bool call_gc(const char* name) {
    PyObject* gc = PyImport_ImportModule("gc");
    if (gc == nullptr) return false;
    PyObject* result = PyObject_CallMethod(gc, name, nullptr);
    Py_DECREF(gc);
    if (result == nullptr) return false;
    // gc.disable() returns None, so false is no sign of failure; pause() checks PyErr_Occurred()
    // instead.
    const bool truth = PyObject_IsTrue(result) == 1;
    Py_DECREF(result);
    return truth;
}
}  // namespace

void CollectorPause::pause() {
    if (paused_) return;
    const bool enabled = call_gc("isenabled");
    if (PyErr_Occurred()) rethrow();
    if (!enabled) return;
    call_gc("disable");
    if (PyErr_Occurred()) rethrow();
    paused_ = true;
}

void CollectorPause::resume() noexcept {
    if (!paused_) return;
    paused_ = false;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);  // keep an error on its way out
    call_gc("enable");
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

#endif

}  // namespace morvane
