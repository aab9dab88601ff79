#!/usr/bin/env bash
# Installs, on a Debian machine, whatever of VELSA's build prerequisites is missing.
set -euo pipefail

# The Python module is built for Debian's Python (/usr/bin/python3), with its pybind11; the
# survey runs on its Dask (python3-distributed), and the module's tests with its pytest.
packages=(g++ cmake make libgtest-dev nlohmann-json3-dev zlib1g-dev gemmi-dev tao-pegtl-dev
  python3-dev pybind11-dev python3-distributed python3-pytest python3-gemmi "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
