#!/bin/bash
# The program's entry: --help, --version, refused options, the settings' extension and -X, and
# response files, seen from outside through the exit status and the output.
# Usage: test_program_entry.sh QUENBEL WORK_DIRECTORY
set -u
quenbel=$1
work=$2
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch "$work"

# run EXPECTED_STATUS ARGUMENT...: runs quenbel, output in out/err.
run() {
  local expected=$1
  shift
  "$quenbel" "$@" >out 2>err
  local status=$?
  [ "$status" -eq "$expected" ] || fail "quenbel $*: exit status $status, not $expected: $(cat err)"
}

run 0 --version
[ "$(cat out)" = "quenbel 1.04" ] || fail "--version printed: $(cat out)"

run 0 --help
grep -q -- '-OMOVIE' out || fail "--help does not tell of -O"
grep -q -- '--list' out || fail "--help does not tell of --list"
grep -q -- 'PNG, JPEG, TIFF, TGA,' out && grep -q -- '.tiff .tga .exr .webp .dpx' out ||
  fail "--help does not list the picture formats read"
cp out help.txt
# -h is --help, even without a display and beside a chart.
run 0 -h anim
cmp -s out help.txt || fail "-h does not print the --help text"

run 2 -X.1234567890123456 anim
grep -q 'longer than 15' err || fail "an overlong -X is not explained: $(cat err)"
run 2 "-Xp
pm" anim
grep -q 'control character' err || fail "-X with a line break is not explained: $(cat err)"

run 1
grep -q 'no display' err || fail "interactive without a display: $(cat err)"

# The settings' extension is used; -X replaces it for the run without touching the file.
printf 'a001\n' >anim.TCH
printf '; mine\n[Quenbel]\nPictureFormat=ppm\n' >settings.INI
run 0 --list anim
[ "$(cat out)" = "$(printf 'a001.ppm\t1\t2')" ] || fail "settings extension not used: $(cat out)"
run 0 --list anim -Xpic
[ "$(cat out)" = "$(printf 'a001.pic\t1\t2')" ] || fail "-X not used: $(cat out)"
[ "$(cat settings.INI)" = "$(printf '; mine\n[Quenbel]\nPictureFormat=ppm')" ] || fail "--list changed the settings file"

# A stored extension that cannot be one gives BMP, with a warning.
printf '[Quenbel]\nPictureFormat=1234567890123456\n' >settings.INI
run 0 --list anim
[ "$(cat out)" = "$(printf 'a001.BMP\t1\t2')" ] || fail "overlong stored extension: $(cat out)"
grep -q 'PictureFormat' err || fail "no warning about the stored extension: $(cat err)"
rm settings.INI

# Response files after @ and #; a missing one is dropped; wildcards are dropped.
printf -- '--list\n-X.tga anim\n' >args.txt
run 0 @args.txt
[ "$(cat out)" = "$(printf 'a001.tga\t1\t2')" ] || fail "@args.txt: $(cat out)"
run 0 '#args.txt' @missing.txt '*.TCH'
[ "$(cat out)" = "$(printf 'a001.tga\t1\t2')" ] || fail "#args.txt: $(cat out)"

# An absolute chart path is a name, not a "/" option.
run 0 --list "$work/anim"
[ "$(cat out)" = "$(printf '%s/a001.BMP\t1\t2' "$work")" ] || fail "absolute chart path: $(cat out)"

# More than 199 arguments: the rest is dropped, with a warning.
# shellcheck disable=SC2046
run 1 --list $(seq 1 250) anim
grep -q 'only the first 199' err || fail "no warning for too many arguments: $(cat err)"
grep -q '198の読み込みに失敗しました。' err || fail "not the 199th argument as chart: $(cat err)"

finish "program entry"
