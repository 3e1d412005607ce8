#!/bin/bash
# quenbel --list prints the running order of a timechart, one frame a line, NAME TAB WAIT TAB
# SPEED. Each chart below is written byte for byte, and so is the output expected of it, worked
# out by hand from the timechart rules.
# Usage: test_list_running_order.sh QUENBEL WORK_DIRECTORY
set -u
quenbel=$1
work=$2
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch "$work"
mkdir -p sub || exit 1
export QUENBEL_INI="$work/none/settings.INI"  # no settings file: the extension is BMP

# expect NAME [ARGUMENT...]: runs quenbel --list ARGUMENT... NAME and compares its output with
# NAME.expected.
expect() {
  local name=$1
  shift
  "$quenbel" --list "$@" "$name" >"$name.out" 2>"$name.err"
  local status=$?
  if [ "$status" -ne 0 ]; then
    fail "$name: exit status $status"
    cat "$name.err"
    return
  fi
  if ! cmp -s "$name.out" "$name.expected"; then
    fail "$name: output differs"
    diff <(od -An -c "$name.expected") <(od -An -c "$name.out")
  fi
}

# Directives in any case, comments between and glued to tokens, .endchart.
printf '.TIMECHART\n/* a comment\n   over lines */\n.Wait 3\na001 /* note */ a002/*glued*/\n.SPEED 4\npic/*x*/[1-3]\n.wait 0\nb001\n.EndChart\nc001\n' >case.TCH
printf 'a001.BMP\t3\t2\na002.BMP\t3\t2\npic001.BMP\t3\t4\npic002.BMP\t3\t4\npic003.BMP\t3\t4\nb001.BMP\t3\t4\n' >case.expected
expect case

# Ranges up and down, with and without steps, a step of 0, an open end, number 0, four digits.
printf 'pic[1-10:3]\npic [ 10 - 1 :2 ]\npic[3-3]\npic[5]\nx[8-10:0]\ny[1-]\npic[0]\nbig[999-1001]\n' >ranges.TCH
{
  printf 'pic001.BMP\t1\t2\npic004.BMP\t1\t2\npic007.BMP\t1\t2\npic010.BMP\t1\t2\n'
  printf 'pic010.BMP\t1\t2\npic008.BMP\t1\t2\npic006.BMP\t1\t2\npic004.BMP\t1\t2\npic002.BMP\t1\t2\n'
  printf 'pic003.BMP\t1\t2\npic005.BMP\t1\t2\n'
  printf 'x008.BMP\t1\t2\nx009.BMP\t1\t2\nx010.BMP\t1\t2\n'
  printf 'y001.BMP\t1\t2\ny000.BMP\t1\t2\n'
  printf 'pic\t1\t2\n'
  printf 'big999.BMP\t1\t2\nbig1000.BMP\t1\t2\nbig1001.BMP\t1\t2\n'
} >ranges.expected
expect ranges

# Plain names: with a number, with ".BMP", without a number, with their own extension, short.
printf 'pic007.bmp\ntitle\npic000\npic001.ppm\nabcd\nx.jpeg\nA012.BMP\n' >plain.TCH
printf 'pic007.BMP\t1\t2\ntitle.BMP\t1\t2\npic000.BMP\t1\t2\npic001.ppm\t1\t2\nabcd\t1\t2\nx.jpeg.BMP\t1\t2\nA012.BMP\t1\t2\n' >plain.expected
expect plain

# The same with -Xppm (the settings' extension replaced for this run), and -X with its dot.
cp plain.TCH plainx.TCH
printf 'pic007.ppm\t1\t2\ntitle.ppm\t1\t2\npic000.ppm\t1\t2\npic001.ppm\t1\t2\nabcd\t1\t2\nx.jpeg.ppm\t1\t2\nA012.ppm\t1\t2\n' >plainx.expected
expect plainx -Xppm
cp plain.TCH plaindot.TCH
sed 's/ppm/PiC/g; s/pic001\.PiC/pic001.ppm/' plainx.expected >plaindot.expected
expect plaindot /x.PiC

# Nested repeats, an .endrep with no .rep, .rep with a count that is no number or 0, and a
# .rep that is never closed.
printf '.rep 2\n.rep 2\na001\n.endrep\nb001\n.endrep\n.endrep\n.rep x\ne001\n.rep 0\n.rep 3\nc001\n' >repeats.TCH
printf 'a001.BMP\t1\t2\na001.BMP\t1\t2\nb001.BMP\t1\t2\na001.BMP\t1\t2\na001.BMP\t1\t2\nb001.BMP\t1\t2\ne001.BMP\t1\t2\nc001.BMP\t1\t2\n' >repeats.expected
expect repeats

# Waits and speeds, voices (no frames), skipped and unknown directives.
printf '.wait 4 a001 .wait 0 a002 .speed -3 a003\n.V2 bell .voice chime .V9 x .opm skipped .foo 5\n' >timing.TCH
printf 'a001.BMP\t4\t2\na002.BMP\t4\t2\na003.BMP\t4\t-3\n5\t4\t-3\n' >timing.expected
expect timing

# Shift-JIS names (one with 0x5C as its second byte) and a UTF-8 name, byte for byte.
printf '\x95\x5c001\n\x83\x41\x83\x6a\x83\x81[2-3]\n\xe7\xb5\xb5004.bmp\n' >sjis.TCH
printf '\x95\x5c001.BMP\t1\t2\n\x83\x41\x83\x6a\x83\x81002.BMP\t1\t2\n\x83\x41\x83\x6a\x83\x81003.BMP\t1\t2\n\xe7\xb5\xb5004.BMP\t1\t2\n' >sjis.expected
expect sjis

# A file that ends without a line end still gives its last entry, a range closed by the file's
# last character as well (dropping them would lose the chart's last pictures).
printf 'a001\nb001' >noend.TCH
printf 'a001.BMP\t1\t2\nb001.BMP\t1\t2\n' >noend.expected
expect noend
printf 'a001\nc[1-2]' >noendrange.TCH
printf 'a001.BMP\t1\t2\nc001.BMP\t1\t2\nc002.BMP\t1\t2\n' >noendrange.expected
expect noendrange
# The file ends inside a range: that entry is dropped.
printf 'a001\nc[1-2\n' >openrange.TCH
printf 'a001.BMP\t1\t2\n' >openrange.expected
expect openrange

# DOS line ends and a Ctrl-Z that ends the text.
printf 'a001\r\nb001\r\n\x1a c001\r\n' >dos.TCH
printf 'a001.BMP\t1\t2\nb001.BMP\t1\t2\n' >dos.expected
expect dos

# Picture names are relative to the chart's directory unless they begin with a separator.
printf 'a001\nsub2\\b002\n/abs/c003\n\\dos\\d004\n' >sub/dir.TCH
printf 'sub/a001.BMP\t1\t2\nsub/sub2\\b002.BMP\t1\t2\n/abs/c003.BMP\t1\t2\n\\dos\\d004.BMP\t1\t2\n' >sub/dir.expected
expect sub/dir

# A folder whose name holds a newline: each frame stays on one line, the name in $'...' quoting.
mkdir -p "$work/two"$'\n'"lines" || exit 1
printf 'a001\n' >"two"$'\n'"lines/nl.TCH"
"$quenbel" --list "two"$'\n'"lines/nl.TCH" >nl.out 2>nl.err || fail "newline folder: exit status $?"
[ "$(wc -l <nl.out)" -eq 1 ] || fail "newline folder: $(wc -l <nl.out) lines, not 1"
IFS=$'\t' read -r field wait speed <nl.out
eval "listed=$field"
[ "$listed" = "two"$'\n'"lines/a001.BMP" ] || fail "newline folder: the name reads back as '$listed'"
[ "$wait/$speed" = "1/2" ] || fail "newline folder: wait and speed $wait/$speed"

# A chart keeps its first 256 entries.
for i in $(seq 1 300); do printf 'p%03d\n' "$i"; done >many.TCH
for i in $(seq 1 256); do printf 'p%03d.BMP\t1\t2\n' "$i"; done >many.expected
expect many

# An empty chart lists nothing and succeeds.
printf '.timechart\n.endchart\n' >empty.TCH
: >empty.expected
expect empty

# A chart that cannot be read: exit status 1, the message on stderr, nothing on stdout.
"$quenbel" --list missing >missing.out 2>missing.err
status=$?
[ "$status" -eq 1 ] || fail "missing: exit status $status, not 1"
[ -s missing.out ] && fail "missing: wrote to stdout: $(cat missing.out)"
grep -q 'missingの読み込みに失敗しました。' missing.err || fail "missing: no message on stderr: $(cat missing.err)"

# --list without a chart is a command-line error.
"$quenbel" --list >nochart.out 2>nochart.err
status=$?
[ "$status" -eq 2 ] || fail "no chart: exit status $status, not 2"

finish "running order"
