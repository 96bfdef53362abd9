#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Runs as root on a fresh Debian 12 machine; does nothing when all are present.
set -euo pipefail

packages=(
  clang-19 llvm-19-dev llvm-19-tools lld-19 libclang-rt-19-dev clang-format-19
  cmake ninja-build libgtest-dev libbenchmark-dev libfast-float-dev zlib1g-dev
  python3 binutils libseccomp-dev valgrind
  slurm-wlm munge chromium libjs-chart.js
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
