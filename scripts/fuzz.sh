#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz and runs each for SECONDS
# (default 60) on a copy of its seed corpus, so the corpus in the repository
# stays as it is. Exits non-zero when any target finds a crash, a leak, a
# timeout or a failed check; the input that did it is kept under
# build-fuzz/fuzz-artifacts/<target>/ and the run's log under
# build-fuzz/fuzz-logs/<target>.log.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]  (a whole number of seconds per target, default 60)" >&2
  exit 2
fi

targets=(entry_point track_text solution_text challenge_json solution_data_json child_messages)
build=build-fuzz

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVUMO_SANITIZE='address;undefined' -DVUMO_FUZZ=ON >/dev/null
cmake --build "$build" --target vumo_fuzz_targets -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-logs"

failed=()
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$work/corpus"
  cp -r "fuzz/corpus/$target" "$corpus"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"

  # The JSON readers share the JSON tokens; libFuzzer takes one dictionary.
  dictionary="$work/$target.dict"
  case "$target" in
    entry_point | challenge_json | solution_data_json)
      cat fuzz/dictionaries/json.dict "fuzz/dictionaries/$target.dict" >"$dictionary" ;;
    *)
      cp "fuzz/dictionaries/$target.dict" "$dictionary" ;;
  esac

  status=0
  "$build/bin/vumo_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$dictionary" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" >"$log" 2>&1 || status=$?

  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, nothing found"
  else
    echo "fuzz: $target: FAILED (exit status $status) after ${runs:-?} executions; log $log" >&2
    tail -n 60 "$log" >&2
    for artifact in "$artifacts"/*; do
      [ -e "$artifact" ] && echo "fuzz: $target: input kept at $artifact" >&2
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
