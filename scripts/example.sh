#!/usr/bin/env bash
# Sets everything up, builds, and runs the example pipeline on the bundled data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
exec "$root/.venv/bin/python" "$root/examples/pipeline.py" "$@"
