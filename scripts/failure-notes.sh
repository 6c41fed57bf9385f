# shellcheck shell=bash
# Sourced by the test stages. A stage that fails hands the telling part of its logs to
# note_failure; ./run test prints them all after the last stage, so that a reader of only the
# end of the output (a CI page) still sees what failed. Outside ./run test they go nowhere: the
# stage has printed its logs already.

note_failure() {  # $1 what failed, $2 log file or - for stdin, $3 how many last lines (40)
  if [ -z "${FAILURE_NOTES:-}" ]; then
    [ "$2" != "-" ] || cat >/dev/null
    return 0
  fi
  [ "$2" = "-" ] || [ -f "$2" ] || return 0
  { echo "--- $1"; tail -n "${3:-40}" "$2"; } >> "$FAILURE_NOTES"
}

# The lines of a CTest log that say what failed: each failed assertion or sanitizer report
# with a little context, then CTest's list of failed tests.
ctest_failures() {  # $1 CTest log
  grep -E -A4 ": Failure$|ERROR: (Address|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:|\*\*\*(Failed|Exception|Timeout)" "$1" | head -n 60
  sed -n '/The following tests FAILED/,$p' "$1" | head -n 20
}
