#!/usr/bin/env bash
# Builds and tests the ways of metering a plug-in that the default build does
# not use, each in its own build directory: every test, since each option
# changes what the pass and the runtime emit and what the checker must prove.
#   no-lto  plug-ins metered object by object instead of at link time
# Presets may be named on the command line (tls-descriptors is one more).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(no-lto)

for preset in "${presets[@]}"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
