#!/bin/sh
# The manual page: `cmake --install` puts it (and the Markdown it is made from) in place, man
# renders it without a warning in the C and a UTF-8 locale, and it holds the page's sections.
# Usage: test_man_page.sh BUILD_DIR
set -eu
build=$1
. "$(dirname "$0")/../support/test_preamble.sh"
enter_scratch
prefix=$work

cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/docs/cmake_install.cmake" >/dev/null
page=$prefix/share/man/man1/quenbel.1
[ -f "$page" ] || fail "share/man/man1/quenbel.1 is not installed"
[ -f "$prefix/share/doc/quenbel/timechart.md" ] || fail "share/doc/quenbel/timechart.md is not installed"

for locale in C C.UTF-8; do
  said=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$said" ] || fail "man in the $locale locale warns: $said"
done
said=$(groff -ww -z -man -t "$page" 2>&1)
[ -z "$said" ] || fail "groff warns: $said"

text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION "RUNNING QUENBEL" "THE TIMECHART LANGUAGE" "PICTURE FORMATS" \
               "THE SETTINGS FILE" "EXIT STATUS" "RENDER FARMS" ENVIRONMENT FILES; do
  printf '%s\n' "$text" | grep -qx "$section" || fail "no section $section"
done
# The Markdown's words reach the page: its options, a directive of its table, a settings key.
for words in "-h, --help" ".rep N (Argument: a number)" "KeyFrameEvery (Default: 7)" "parallel -j2"; do
  printf '%s\n' "$text" | grep -qF -- "$words" || fail "the page does not say \"$words\""
done
# man's index of pages reads the NAME line.
lexgrog "$page" | grep -q 'quenbel - turn a timechart' || fail "lexgrog cannot read the NAME section: $(lexgrog "$page")"
finish man_page
