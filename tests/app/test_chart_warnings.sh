#!/bin/bash
# What the reader passes over is told on stderr, one line each with the chart's name and line,
# by --list and by the console batch run; the running order and the movie are the same as
# without the warnings (the --list output below is that of the program before it warned).
# Usage: test_chart_warnings.sh QUENBEL MAKE_EXAMPLE_PICTURES WORK_DIRECTORY
set -u
quenbel=$1 generator=$2 work=$3
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch "$work"
export QUENBEL_INI="$work/none/settings.INI"
unset LANGUAGE LC_ALL LC_MESSAGES LANG

# compare WHAT EXPECTED_FILE GOT_FILE
compare() {
  cmp -s "$2" "$3" || { fail "$1 differs"; diff "$2" "$3"; }
}

# The mistyped ".rep": the directive is passed over and its count becomes a picture.
printf '.timechart\n.wait 2\n.repeat 100\nball[1-2]\n.endrep\n' >anim.tch
printf '100\t2\t2\nball001.BMP\t2\t2\nball002.BMP\t2\t2\n' >anim.expected
printf 'anim.tch:3: 未知の命令 .repeat は無視します。100 は画像として読みます。\nanim.tch:5: 対応する .rep のない .endrep は無視します。\n' >anim.warnings
"$quenbel" --list anim.tch >anim.out 2>anim.err
status=$?
[ "$status" -eq 0 ] || fail "--list: exit status $status"
compare "--list output" anim.expected anim.out
compare "--list warnings" anim.warnings anim.err

# The same in English, chosen by the locale.
printf 'anim.tch:3: unknown directive .repeat is ignored; 100 is read as a picture\nanim.tch:5: .endrep without .rep is ignored\n' >anim.en
LANG=en_US.UTF-8 "$quenbel" --list anim.tch >anim.out 2>anim.err
compare "--list output in English" anim.expected anim.out
compare "--list warnings in English" anim.en anim.err

# Every kind, the chart named without ".TCH" (the name shown is the file read).
printf '.rep 2\n.wait pic001\n.speed 3x\n.rep 2 a001 .endrep\n.foo .wait 1\n' >kinds.TCH
cat >kinds.warnings <<'TEXT'
kinds.TCH:1: .rep 2 に対応する .endrep がないので、その部分は一度だけ再生します。
kinds.TCH:2: pic001 は数値ではないので、.wait pic001 は無視します。
kinds.TCH:3: .speed 3x は .speed 3 として読みます。
kinds.TCH:5: 未知の命令 .foo は無視します。
TEXT
printf 'a001.BMP\t1\t3\na001.BMP\t1\t3\n' >kinds.expected
"$quenbel" --list kinds >kinds.out 2>kinds.err
compare "kinds output" kinds.expected kinds.out
compare "kinds warnings" kinds.warnings kinds.err
cat >kinds.en <<'TEXT'
kinds.TCH:1: .rep 2 has no .endrep; its passage plays once
kinds.TCH:2: .wait pic001 is ignored: pic001 is not a number
kinds.TCH:3: .speed 3x is read as .speed 3
kinds.TCH:5: unknown directive .foo is ignored
TEXT
LC_ALL=de_DE.UTF-8 "$quenbel" --list kinds >kinds.out 2>kinds.err
compare "kinds output (German locale)" kinds.expected kinds.out
compare "kinds warnings in English" kinds.en kinds.err

# A control character in a directive is shown, not sent to the terminal.
printf '.x\177\ny001\n' >ctl.TCH
"$quenbel" --list ctl.TCH >/dev/null 2>ctl.err
printf 'ctl.TCH:1: 未知の命令 .x\\x7F は無視します。y001 は画像として読みます。\n' >ctl.warnings
compare "control characters" ctl.warnings ctl.err

# The console batch run warns the same way and writes the same movie as a chart without the
# mistake: the stray entries are the only difference, and ffprobe counts the frames.
"$generator" "$work" >/dev/null || { echo "cannot draw the example pictures"; exit 1; }
printf '.wait 2\n.repeat 2\nball[1-3]\n.endrep\n' >batch.tch
"$quenbel" --console batch.tch -Obatch.avi 2>batch.err
status=$?
[ "$status" -eq 1 ] || fail "batch: exit status $status, not 1: $(cat batch.err)"
printf 'batch.tch:2: 未知の命令 .repeat は無視します。2 は画像として読みます。\nbatch.tch:4: 対応する .rep のない .endrep は無視します。\n' >batch.warnings
# The unknown directive's count became the picture "2", which does not exist: so the run fails
# on the missing picture after the warnings, exactly as before.
grep -v '^batch.tch:' batch.err >batch.rest
head -n 2 batch.err >batch.first
compare "batch warnings" batch.warnings batch.first
grep -q '2)を開けません' batch.rest || fail "batch: the missing picture 2 is not told: $(cat batch.rest)"

printf '.wait 2\n.repeat\nball[1-3]\n.endrep\n' >movie.tch
"$quenbel" --console movie.tch -Omovie.avi 2>movie.err
status=$?
[ "$status" -eq 0 ] || fail "movie: exit status $status: $(cat movie.err)"
printf 'movie.tch:2: 未知の命令 .repeat は無視します。ball は画像として読みます。\nmovie.tch:4: 対応する .rep のない .endrep は無視します。\n' >movie.warnings
# The warnings, then the line that tells what was written.
grep -v '^quenbel: movie.avi を書き出しました: ' movie.err >movie.told
compare "movie warnings" movie.warnings movie.told
[ "$(tail -n 1 movie.err)" != "$(tail -n 1 movie.told)" ] || fail "movie: no summary line last: $(cat movie.err)"
printf '.wait 2\nball[1-3]\n' >clean.tch
"$quenbel" --console clean.tch -Oclean.avi 2>clean.err || fail "clean: $(cat clean.err)"
[ "$(grep -vc '^quenbel: clean.avi を書き出しました: ' clean.err)" = 0 ] || fail "clean: warned: $(cat clean.err)"
frames=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 movie.avi)
[ "$frames" = 6 ] || fail "movie: $frames frames, expected 6 (3 pictures held 2 frames each)"
packets() { ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,flags -of csv=p=0 "$1"; }
[ "$(packets movie.avi)" = "$(packets clean.avi)" ] || fail "movie: packets differ from the chart without the mistake"

finish "chart warnings"
