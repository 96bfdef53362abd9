#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the reference host on the
# tabu search solver with a generated instance, isolated in a child process,
# printing its JSON report: the outcome, the fuel used and the best solution
# the solver saved, with the total value the host scored it at. Arguments, when
# given, replace the default run options (see 'build/bin/vumo-runtime run --help').
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ $# -eq 0 ]; then
  set -- --plugin build/lib/libvumo_knapsack_tabu_search.so --isolate \
    --track num_items=500,density=25 --fuel 2000000000
fi
build/bin/vumo-runtime run "$@"
