#!/usr/bin/env bash
# Brings a Debian machine to the state the package needs and builds it:
# system packages, the project virtualenv (.venv, on Debian's interpreter with
# its site packages), the two PyPI packages Debian lacks, and the in-tree
# build of every extension module. Quick when everything is already there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
venv="$root/.venv"

step() { echo "== setup: $*" >&2; }
fail() { echo "setup failed at step: $*" >&2; exit 1; }

apt_packages=(
  g++ make cmake python3-dev pybind11-dev python3-venv python3-pytest python3-pip
  python3-numpy python3-pandas python3-sklearn python3-requests python3-opencv python3-pil
  python3-torch python3-torchvision python3-xmltodict python3-six
  python3-scipy python3-skimage python3-yaml python3-imageio python3-shapely
)
pypi_packages=(albumentations==0.5.2 imgaug==0.4.0)

step "system packages"
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q || fail "apt-get update"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}" \
    || fail "apt-get install ${missing[*]}"
fi

step "virtualenv"
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv" || fail "python3 -m venv"
fi
py="$venv/bin/python"

step "PyPI packages"
# --no-deps: Debian's NumPy and the rest of its stack stay the ones imported.
if ! "$py" -m pip show -q albumentations imgaug >/dev/null 2>&1 \
   || [ "$("$py" -c 'import importlib.metadata as m; print(m.version("albumentations"), m.version("imgaug"))')" != "0.5.2 0.4.0" ]; then
  if ! "$py" -m pip install -q --no-deps "${pypi_packages[@]}"; then
    # The venv's pip may not reach the registry where the machine's own does.
    wheels="$root/.cache/wheels"
    mkdir -p "$wheels"
    python3 -m pip download -q --no-deps -d "$wheels" "${pypi_packages[@]}" \
      || fail "pip download ${pypi_packages[*]}"
    "$py" -m pip install -q --no-deps --no-index -f "$wheels" "${pypi_packages[@]}" \
      || fail "pip install ${pypi_packages[*]} from $wheels"
  fi
fi

step "check the Python stack"
"$py" - <<'PY' || fail "importing the Python stack in $venv"
import numpy
from albumentations.augmentations.transforms import CoarseDropout, Rotate, RandomBrightnessContrast
import torch, torchvision, cv2, pandas, sklearn, requests, PIL, xmltodict, six
assert numpy.__file__.startswith("/usr/lib/python3/dist-packages/"), (
    "NumPy must be Debian's, not " + numpy.__file__)
PY

step "build"
cmake -S "$root" -B "$root/build" -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=Release >/dev/null \
  || fail "cmake configure"
cmake --build "$root/build" -j "$(nproc)" || fail "cmake build"

# The in-tree package is the venv's: a path file puts the checkout on its path.
site=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$root" > "$site/tarquel-checkout.pth"
"$py" -c 'import tarquel.morvane.utils.policy_tools' || fail "importing the built package"

# The package's commands ([project.scripts]) as console scripts of the venv,
# as pip would install them.
step "commands"
"$py" - "$venv/bin" <<'PY' || fail "writing the commands into $venv/bin"
import os, sys, tomllib
with open("pyproject.toml", "rb") as f:
    scripts = tomllib.load(f)["project"].get("scripts", {})
for name, target in scripts.items():
    module, func = target.split(":")
    path = os.path.join(sys.argv[1], name)
    with open(path, "w") as f:
        f.write("#!%s\nimport sys\nfrom %s import %s\nsys.exit(%s())\n" % (sys.executable, module, func, func))
    os.chmod(path, 0o755)
PY
step "ready: $py"
