#!/usr/bin/env bash
# Installs from Debian every package that building, testing and benchmarking Vantrics needs and
# that this machine lacks. The list below is the one place that names them. Installs nothing,
# and asks the network nothing, when everything is there already.
#
#   scripts/install-dependencies.sh          everything
#   scripts/install-dependencies.sh --check  print what is missing; exit 1 if anything is
set -euo pipefail

packages=(
  # The build
  cmake ninja-build g++ clang binutils pkg-config
  # Libraries the code links: image files, argument parsing, tasks, HDF5, the FFT
  libpng-dev libtiff-dev libcli11-dev libtbb-dev libhdf5-dev libkissfft-dev
  # The Python package: bindings, NumPy, and what its tests and examples use
  python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-pip python3-venv
  python3-dask python3-distributed python3-h5py python3-zarr python3-skimage
  # The package's type hints are checked (mypy)
  python3-mypy
  # Optional for users: vantrics.Projector.linear_operator() and vantrics.torch
  python3-scipy python3-torch
  # Tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3-pywt
  # The documentation site: Sphinx, the C++ reference through breathe from Doxygen, the plots
  python3-sphinx python3-breathe doxygen python3-matplotlib
  # The layout check of the sources (.ci/format)
  clang-format
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

if [ "${1:-}" = "--check" ]; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "missing: ${missing[*]}"
  exit 1
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing from Debian: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
