#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format makes of
# it with the repository's .clang-format. `--fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-19
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found; run scripts/install-deps.sh as root" >&2
  exit 1
fi

# X-macro lists (.def) are tables laid out by hand, and the pass's IR tests
# are FileCheck inputs whose lines their checks name: both are left as they are.
mapfile -t sources < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' \
                         ':!:metering/pass/tests/*')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${sources[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! "$format" --dry-run -Werror "${sources[@]}" 2>"$report"; then
  head -40 "$report" >&2
  echo "check-format: the files above differ from .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} sources match .clang-format"
