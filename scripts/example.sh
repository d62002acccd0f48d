#!/usr/bin/env bash
# Sets up the CPython 3.9 leg, builds, and runs the example pipeline on the
# bundled data with 3.9, the interpreter the package is for.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" --py 3.9
# -u: the stages' lines and the relay's (a process of its own) appear as they happen.
exec "$root/.venv39/bin/python" -u "$root/examples/pipeline.py" "$@"
