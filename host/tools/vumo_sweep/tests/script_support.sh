# What the sweep's shell tests (report_browser_test.sh, slurm_test.sh) share,
# sourced at their start: the one way they skip (exit status 77, which CTest
# counts as skipped, after a line saying why).

# skip REASON...: ends the test as skipped.
skip() {
  echo "skipped: $*"
  exit 77
}

# skip_if_sanitized MODE WHY: skips in a sanitizer build, where CMake passes
# "sanitized" as the test's last argument.
skip_if_sanitized() {
  if [ "${1:-}" = sanitized ]; then skip "sanitizer build ($2)"; fi
}

# require_programs HINT PROGRAM...: skips unless every program is on PATH or
# in /usr/sbin; HINT says where it comes from.
require_programs() {
  local hint=$1 program
  shift
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$program" ]; then
      skip "$program is not installed ($hint)"
    fi
  done
}
