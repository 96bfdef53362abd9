#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the reference host on the
# built plug-in with a generated instance, printing its JSON report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
build/bin/vumo-runtime run --plugin build/lib/libvumo_knapsack_quad_quick.so "$@"
