# What the shell tests share; sourced once they have read their arguments:
#   . "$(dirname "$0")/../support/test_preamble.sh"
#   enter_scratch "$work_argument"   # or with no argument: a temporary directory
# enter_scratch makes the directory afresh (whatever was there is removed), or without an argument
# a temporary one that is removed when the test exits, and changes into it; `work` names it. The
# window is kept away (DISPLAY and WAYLAND_DISPLAY unset: every run is a console run) and
# QUENBEL_INI names work/settings.INI, which is not there until the test writes it.
# `fail TEXT` says TEXT on stderr and counts it; `finish NAME` ends the test: 1 when anything
# failed, else 0 after a line that says NAME passed.
# POSIX sh: the tests that run under sh source it too.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

enter_scratch() {
  if [ -n "${1:-}" ]; then
    work=$1
    rm -rf "$work"
    mkdir -p "$work" || exit 1
  else
    work=$(mktemp -d /tmp/quenbel-test-XXXXXX) || exit 1
    # Removed by its own name: a test may name something else `work`.
    scratch_made=$work
    trap 'rm -rf "$scratch_made"' EXIT
  fi
  cd "$work" || exit 1
  unset DISPLAY WAYLAND_DISPLAY
  export QUENBEL_INI="$work/settings.INI"
}

# use_example GENERATOR CHART: the example's pictures drawn into work by GENERATOR, its CHART
# beside them as anim.tch, and an empty settings file, so that the defaults hold.
use_example() {
  : >"$QUENBEL_INI"
  "$1" "$work" || { echo "cannot draw the example pictures" >&2; exit 1; }
  cp "$2" "$work/anim.tch" || exit 1
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures failed" >&2
    exit 1
  fi
  echo "$1: all cases pass"
  exit 0
}
