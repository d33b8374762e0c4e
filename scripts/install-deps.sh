#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(g++ clang clang-format libclang-rt-dev cmake ninja-build libomp-dev libpng-dev libjpeg-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev python3-numpy libtiff-dev libnifti2-dev libopenvdb-dev python3-nibabel python3-tifffile python3-pil python3-openvdb
  python3-dev python3-pybind11 pybind11-dev python3-pytest python3-scipy python3-matplotlib
  python3-dask python3-distributed python3-zarr)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
