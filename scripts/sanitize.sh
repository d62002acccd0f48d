#!/usr/bin/env bash
# Builds every module with AddressSanitizer and UndefinedBehaviorSanitizer
# (CMake option MORVANE_SANITIZE, build tree build-sanitize/, the modules
# landing in the package tree as usual), runs the test suite under them,
# then puts the ordinary build back. Arguments go to pytest. Not part of
# .ci/run: the run takes several times as long as the ordinary one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
[ -x .venv/bin/python ] && [ -d build ] || bash scripts/setup.sh
python="$root/.venv/bin/python"

# The modules of both builds share one place: remove the sanitized ones and
# relink the ordinary ones, however the run ends.
restore() {
    find tarquel -name '*.cpython-*.so' -delete
    cmake --build build -j "$(nproc)" > /dev/null
}
trap restore EXIT

cmake -S . -B build-sanitize -DPython_EXECUTABLE="$python" -DMORVANE_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
find tarquel -name '*.cpython-*.so' -delete
cmake --build build-sanitize -j "$(nproc)"

# The interpreter itself is not instrumented: the sanitizer runtime (and the
# C++ runtime it intercepts) must be loaded before it. Python's own
# allocator is switched off so that freed objects are seen as freed; the
# leak check is off because the interpreter keeps memory until it exits.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export PYTHONMALLOC=malloc
export MORVANE_SANITIZE=1  # tests that cannot run under the sanitizer skip
"$python" -m pytest -q -p no:cacheprovider "$@" tests
