#!/usr/bin/env bash
# Installs what is missing, then builds and tests with the sanitizers: every
# test under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan, in
# build-asan/), and the tests labelled "concurrency" under ThreadSanitizer
# (preset tsan, in build-tsan/). A sanitizer finding ends the process that
# made it, so it fails its test and this script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -L concurrency
