#!/usr/bin/env bash
# The console's language follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG as gettext reads them,
# whether or not the locale is installed: Japanese (the program's own texts) for a Japanese
# locale, C, C.UTF-8, POSIX or none, English for any other. The log file is the same in both.
# Usage: test_console_language.sh QUENBEL WORKDIR
set -uo pipefail
quenbel=$1 work=$2
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch "$work"
: >"$QUENBEL_INI"

japanese_settings=("" "LANG=ja_JP.UTF-8" "LANG=C.UTF-8" "LANG=C" "LANG=POSIX" "LC_ALL=ja_JP.eucJP LANG=en_US.UTF-8"
                   "LANGUAGE=en LANG=C.UTF-8" "LANGUAGE=ja:en LANG=en_US.UTF-8")
english_settings=("LANG=en_US.UTF-8" "LANG=de_DE.UTF-8" "LC_MESSAGES=fr_FR.UTF-8 LANG=ja_JP.UTF-8"
                  "LANGUAGE=en:ja LANG=ja_JP.UTF-8" "LC_ALL=en_GB.UTF-8")

# Runs quenbel with only the locale variables of $1 set; stdout and stderr into out.txt.
run() {
  local setting=$1
  shift
  # shellcheck disable=SC2086 # the setting is a list of words
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG $setting "$quenbel" "$@" >out.txt 2>&1
  echo $? >status.txt
}
has_japanese() { LC_ALL=C.UTF-8 grep -qP '[\p{Hiragana}\p{Katakana}\p{Han}]' "$1"; }

convert -size 16x16 xc:red BMP3:p001.BMP
convert -size 854x480 xc:blue BMP3:wide001.BMP
printf 'p001\np002\n' >missing.tch
printf 'wide001\n' >wide.tch
printf '.rep 2\n.endrep\n' >empty.tch
printf '.repeat 100\np001\n' >repeat.tch

# Each case: a name, the arguments, a line the Japanese output holds, a line the English one holds.
cases=(
  "missing|--console missing.tch -Omissing.avi|Quenbel: ビットマップファイル(p002.BMP)を開けません|Quenbel: Cannot open the bitmap file (p002.BMP)"
  "badformat|--console wide.tch -Owide.avi|Quenbel: AVIStreamSetFormat: コンバートに失敗しました。(BADFORMAT)|Quenbel: AVIStreamSetFormat: The conversion failed (BADFORMAT)"
  "nochart|--console nochart -Ox.avi|Quenbel: nochartの読み込みに失敗しました。|Quenbel: nochart could not be read."
  "nopictures|--console empty.tch -Ox.avi|Quenbel: empty.tchには画像がありません。ムービーは作られませんでした。|Quenbel: empty.tch names no pictures. No movie was made."
  "list|--list nochart|nochartの読み込みに失敗しました。|nochart could not be read."
  "warning|--list repeat.tch|repeat.tch:1: 未知の命令 .repeat は無視します。100 は画像として読みます。|repeat.tch:1: unknown directive .repeat is ignored; 100 is read as a picture"
  "help|--help|Usage: quenbel [OPTION]... [CHART]|Usage: quenbel [OPTION]... [CHART]"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments japanese english <<<"$entry"
  # shellcheck disable=SC2086
  run "" $arguments
  cp out.txt "$name.reference"
  cp status.txt "$name.status"
  [ -e quenbel.log ] && mv quenbel.log "$name.reference.log"
  grep -qxF -- "$japanese" "$name.reference" || fail "$name: no line '$japanese' in: $(cat "$name.reference")"
  for setting in "${japanese_settings[@]}"; do
    # shellcheck disable=SC2086
    run "$setting" $arguments
    cmp -s out.txt "$name.reference" || fail "$name with '$setting': not the Japanese output: $(cat out.txt)"
    cmp -s status.txt "$name.status" || fail "$name with '$setting': exit $(cat status.txt)"
    rm -f quenbel.log
  done
  for setting in "${english_settings[@]}"; do
    # shellcheck disable=SC2086
    run "$setting" $arguments
    grep -qxF -- "$english" out.txt || fail "$name with '$setting': no line '$english' in: $(cat out.txt)"
    ! has_japanese out.txt || fail "$name with '$setting': Japanese in the English output: $(cat out.txt)"
    cmp -s status.txt "$name.status" || fail "$name with '$setting': exit $(cat status.txt)"
    if [ -e "$name.reference.log" ]; then
      cmp -s quenbel.log "$name.reference.log" || fail "$name with '$setting': quenbel.log differs from the Japanese run's"
    fi
    rm -f quenbel.log
  done
done
# The log stays Shift-JIS whatever the language.
iconv -f CP932 -t UTF-8 missing.reference.log | grep -qF 'ビットマップファイル(p002.BMP)を開けません' ||
  fail "quenbel.log: not the CP932 line"

finish "console language"
