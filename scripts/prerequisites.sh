#!/usr/bin/env bash
# Installs, on a Debian machine, whatever of VELSA's build prerequisites is missing.
set -euo pipefail

packages=(g++ cmake make libgtest-dev nlohmann-json3-dev zlib1g-dev gemmi-dev tao-pegtl-dev "$@")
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
