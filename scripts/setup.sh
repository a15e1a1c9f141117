#!/usr/bin/env bash
# Installs every Debian package Gridlark needs (when one is missing), then configures and builds.
# Usage: scripts/setup.sh [preset]   (presets: dev (default), asan, release)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  libicu-dev libfast-float-dev rapidjson-dev libsimdjson-dev libzip-dev zlib1g-dev
  libcpp-httplib-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      SUDO=sudo
    else
      echo "gridlark setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "Install them as root, then run this command again:" >&2
      echo "  sudo apt-get update && sudo $line" >&2
      exit 1
    fi
  else
    SUDO=
  fi
  echo "gridlark setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO $line
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
