#!/usr/bin/env bash
# Brings a Debian machine to the state the package needs and builds it, for
# two interpreters side by side:
#   3.11  Debian's /usr/bin/python3: virtualenv .venv with Debian's site
#         packages, the few PyPI packages Debian lacks, build in build/;
#   3.9   the machine's CPython 3.9 (pyenv's, or PYTHON39=/path/to/python3.9):
#         virtualenv .venv39 with the pinned set of requirements-py39.txt,
#         build in build39/ (pybind11 from its wheel).
# Both builds put their modules into the package tree; the file names carry the
# interpreter's tag, so each interpreter imports its own.
# Usage: setup.sh [--py 3.11|3.9|all]   (default: all; or MORVANE_PY=...)
# Quick when everything is already there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

legs=${MORVANE_PY:-all}
while (($#)); do
  case "$1" in
    --py) legs=${2:?"--py needs 3.11, 3.9 or all"}; shift 2 ;;
    --py=*) legs=${1#--py=}; shift ;;
    *) echo "setup.sh: unknown option $1 (usage: setup.sh [--py 3.11|3.9|all])" >&2; exit 2 ;;
  esac
done
case "$legs" in
  all) legs="3.11 3.9" ;;
  3.11|3.9) ;;
  *) echo "setup.sh: --py takes 3.11, 3.9 or all, not $legs" >&2; exit 2 ;;
esac

step() { echo "== setup [$SECONDS s]: $*" >&2; }
fail() { echo "setup failed at step: $*" >&2; exit 1; }

# The two packages that both legs install without their dependencies (imgaug's
# would bring matplotlib and the non-headless OpenCV, neither needed).
nodeps_packages=(albumentations==0.5.2 imgaug==0.4.0)
# Ray Tune, for the tests and the example (the package itself never imports it).
ray_packages=("ray[tune]==2.9.3" "pyarrow<15" "protobuf<5")

build_packages=(g++ make cmake clang-format)
debian_stack=(
  python3-dev pybind11-dev python3-venv python3-pytest python3-pip
  python3-numpy python3-pandas python3-sklearn python3-requests python3-opencv python3-pil
  python3-torch python3-torchvision python3-xmltodict python3-six
  python3-scipy python3-skimage python3-yaml python3-imageio python3-shapely python3-lxml
)

apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Waits for another apt run's lock rather than failing at once.
  local wait_lock=(-o DPkg::Lock::Timeout=300)
  $sudo apt-get "${wait_lock[@]}" update -q || fail "apt-get update"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_lock[@]}" install -y -q "${missing[@]}" \
    || fail "apt-get install ${missing[*]}"
}

# build <python> <build dir> [cmake options...]: the in-tree build of every module.
build() {
  local py=$1 dir=$2
  shift 2
  cmake -S "$root" -B "$dir" -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null \
    || fail "cmake configure ($dir)"
  cmake --build "$dir" -j "$(nproc)" || fail "cmake build ($dir)"
}

# finish <python> <venv>: the checkout on the venv's import path, and the
# package's commands ([project.scripts]) as console scripts, as pip would
# install them.
finish() {
  local py=$1 venv=$2 site
  site=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  echo "$root" > "$site/tarquel-checkout.pth"
  "$py" -c 'import tarquel.morvane.utils.policy_tools' || fail "importing the built package with $py"
  "$py" - "$venv/bin" <<'PY' || fail "writing the commands into $venv/bin"
import os, sys
try:
    import tomllib
except ImportError:  # before 3.11: the same reader, pinned for the 3.9 leg
    import tomli as tomllib
with open("pyproject.toml", "rb") as f:
    scripts = tomllib.load(f)["project"].get("scripts", {})
for name, target in scripts.items():
    module, func = target.split(":")
    path = os.path.join(sys.argv[1], name)
    with open(path, "w") as f:
        f.write("#!%s\nimport sys\nfrom %s import %s\nsys.exit(%s())\n" % (sys.executable, module, func, func))
    os.chmod(path, 0o755)
PY
}

setup_311() {
  local venv="$root/.venv" py="$root/.venv/bin/python" start=$SECONDS
  step "3.11: system packages"
  apt_install "${build_packages[@]}" "${debian_stack[@]}"

  step "3.11: virtualenv"
  if [ ! -x "$py" ]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv" || fail "python3 -m venv"
  fi

  step "3.11: PyPI packages"
  # --no-deps: Debian's NumPy and the rest of its stack stay the ones imported.
  if ! "$py" -c 'import importlib.metadata as m, sys; sys.exit(
        (m.version("albumentations"), m.version("imgaug")) != ("0.5.2", "0.4.0"))' 2>/dev/null; then
    if ! "$py" -m pip install -q --no-deps "${nodeps_packages[@]}"; then
      # The venv's pip may not reach the registry where the machine's own does.
      local wheels="$root/.cache/wheels"
      mkdir -p "$wheels"
      python3 -m pip download -q --no-deps -d "$wheels" "${nodeps_packages[@]}" \
        || fail "pip download ${nodeps_packages[*]}"
      "$py" -m pip install -q --no-deps --no-index -f "$wheels" "${nodeps_packages[@]}" \
        || fail "pip install ${nodeps_packages[*]} from $wheels"
    fi
  fi
  # Ray Tune with its dependencies, but with NumPy and pandas held at Debian's
  # versions: pip fails rather than install newer ones over them.
  if ! "$py" -c 'import importlib.metadata as m, sys; sys.exit(m.version("ray") != "2.9.3")' 2>/dev/null; then
    local constraints
    constraints=$(mktemp) || fail "mktemp"
    "$py" -c 'import importlib.metadata as m
for name in ("numpy", "pandas"):
    print("%s==%s" % (name, m.version(name)))' > "$constraints" || fail "reading Debian's NumPy and pandas versions"
    "$py" -m pip install -q -c "$constraints" "${ray_packages[@]}" \
      || fail "pip install ${ray_packages[*]} (NumPy and pandas held at Debian's)"
    rm -f "$constraints"
  fi

  step "3.11: check the Python stack"
  "$py" - <<'PY' || fail "importing the Python stack in $venv"
import numpy, pandas
from albumentations.augmentations.transforms import CoarseDropout, Rotate, RandomBrightnessContrast
import torch, torchvision, cv2, sklearn, requests, PIL, xmltodict, six
import ray
from ray import tune
for module in (numpy, pandas):
    assert module.__file__.startswith("/usr/lib/python3/dist-packages/"), (
        "%s must be Debian's, not %s" % (module.__name__, module.__file__))
PY

  step "3.11: build (build/)"
  build "$py" "$root/build"
  step "3.11: import path and commands"
  finish "$py" "$venv"
  step "3.11 ready in $((SECONDS - start)) s: $py"
}

# The machine's CPython 3.9: PYTHON39 if set, else the newest 3.9 of pyenv,
# else a python3.9 on the PATH.
find_python39() {
  if [ -n "${PYTHON39:-}" ]; then
    echo "$PYTHON39"
    return
  fi
  local pyenv_root=${PYENV_ROOT:-$HOME/.pyenv} found=""
  if command -v pyenv >/dev/null 2>&1; then
    pyenv_root=$(pyenv root)
  fi
  found=$(ls -d "$pyenv_root"/versions/3.9.*/bin/python3.9 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$found" ] || found=$(command -v python3.9 || true)
  echo "$found"
}

setup_39() {
  local venv="$root/.venv39" py="$root/.venv39/bin/python" base start=$SECONDS
  step "3.9: build tools"
  apt_install "${build_packages[@]}"

  step "3.9: virtualenv"
  if [ ! -x "$py" ]; then
    base=$(find_python39)
    [ -n "$base" ] && [ -x "$base" ] \
      || fail "finding CPython 3.9 (none in pyenv's versions nor python3.9 on the PATH; set PYTHON39=/path/to/python3.9)"
    "$base" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' \
      || fail "checking $base (it is not CPython 3.9)"
    "$base" -m venv "$venv" || fail "$base -m venv"
  fi

  step "3.9: PyPI packages"
  # The stamp records what was installed last, so a second run skips pip.
  local stamp="$venv/morvane-requirements.txt" wanted
  wanted=$(cat "$root/requirements-py39.txt"; printf '%s\n' "${nodeps_packages[@]}")
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    "$py" -m pip install -q -r "$root/requirements-py39.txt" \
      || fail "pip install -r requirements-py39.txt"
    "$py" -m pip install -q --no-deps "${nodeps_packages[@]}" \
      || fail "pip install --no-deps ${nodeps_packages[*]}"
    printf '%s\n' "$wanted" > "$stamp"
  fi

  step "3.9: check the Python stack"
  "$py" - <<'PY' || fail "importing the Python stack in $venv"
import sys
import numpy, pandas
from albumentations.augmentations.transforms import CoarseDropout, Rotate, RandomBrightnessContrast
import torch, torchvision, cv2, sklearn, requests, PIL, xmltodict, six, imgaug
import ray
from ray import tune
assert sys.version_info[:2] == (3, 9), sys.version
assert numpy.__version__ == "1.23.5", "imgaug needs NumPy 1.23, not " + numpy.__version__
PY

  step "3.9: build (build39/)"
  local pybind11_dir
  pybind11_dir=$("$py" -m pybind11 --cmakedir) || fail "finding pybind11's CMake files in $venv"
  build "$py" "$root/build39" -Dpybind11_DIR="$pybind11_dir"
  step "3.9: import path and commands"
  finish "$py" "$venv"
  step "3.9 ready in $((SECONDS - start)) s: $py"
}

for leg in $legs; do
  case "$leg" in
    3.11) setup_311 ;;
    3.9) setup_39 ;;
  esac
done
