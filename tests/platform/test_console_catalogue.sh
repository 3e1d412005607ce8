#!/bin/sh
# Every text the sources outside the window pass to tr_text, tr_fill or tr_mark has an English
# translation in en.po (xgettext finds the texts, msgcmp compares), and en.po keeps no text the
# sources no longer use.
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir"
find app chart convert image platform resources -path app/gui -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
  sort >"$work/files"
# The msgids are Japanese, which xgettext warns about and reads only in a UTF-8 locale.
export LC_ALL=C.UTF-8
if ! xgettext --no-wrap --from-code=UTF-8 --language=C++ --keyword= --keyword=tr_text --keyword=tr_fill:1 --keyword=tr_mark \
  --flag=tr_fill:1:qt-format --files-from="$work/files" -o "$work/texts.pot" 2>"$work/xgettext.err"; then
  cat "$work/xgettext.err" >&2
  exit 1
fi
[ -s "$work/texts.pot" ] || { echo "xgettext found no texts" >&2; exit 1; }
# Every text translated.
msgcmp resources/translations/en.po "$work/texts.pot"
# No translation left over; msgcmp's reverse direction would ask for msgstrs in the .pot.
msgattrib --no-obsolete --no-wrap resources/translations/en.po | grep '^msgid "..*"' | sort >"$work/kept"
grep '^msgid "..*"' "$work/texts.pot" | sort -u >"$work/used"
unused=$(comm -23 "$work/kept" "$work/used")
if [ -n "$unused" ]; then
  echo "en.po translates texts that no source uses:" >&2
  echo "$unused" >&2
  exit 1
fi
echo "every text outside the window has its English translation"
