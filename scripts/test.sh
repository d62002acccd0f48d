#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite on each
# interpreter: Debian's CPython 3.11 (.venv) and CPython 3.9 (.venv39).
# Usage: test.sh [--py 3.11|3.9|all] [pytest options...]
#   --py (or MORVANE_PY=...) picks one interpreter for a quick local run; the
#   default runs both. The exit code is non-zero when any interpreter's run fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

legs=${MORVANE_PY:-all}
case "${1:-}" in
  --py) legs=${2:?"--py needs 3.11, 3.9 or all"}; shift 2 ;;
  --py=*) legs=${1#--py=}; shift ;;
esac
bash "$root/scripts/setup.sh" --py "$legs"
[ "$legs" = all ] && legs="3.11 3.9"

cd "$root"
# The C++ sources as .clang-format lays them out; fails on a file that is not.
echo "== format check (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -n 1))"
find src \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z \
  | xargs -0 clang-format --dry-run --Werror \
  || { echo "== misformatted C++ sources: run clang-format -i on them" >&2; exit 1; }
failed=()
for leg in $legs; do
  case "$leg" in
    3.11) py="$root/.venv/bin/python" ;;
    3.9) py="$root/.venv39/bin/python" ;;
  esac
  echo "== tests on CPython $leg ($py)"
  "$py" -m pytest -q "$@" tests || failed+=("$leg (exit $?)")
done
if ((${#failed[@]})); then
  echo "== tests failed on CPython ${failed[*]}" >&2
  exit 1
fi
