#!/bin/sh
# Every text of the window (tr(), QT_TRANSLATE_NOOP in app/gui and the menu resource) has its
# English translation in quenbel_en.ts, and the file keeps none that the sources no longer use:
# lupdate updates a copy, which must then hold no unfinished, vanished or obsolete entry.
# Usage: test_window_catalogue.sh SOURCE_DIR LUPDATE
set -eu
source_dir=$1 lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/resources/translations/quenbel_en.ts" "$work/quenbel_en.ts"
"$lupdate" -silent -locations none -source-language ja -target-language en \
  "$source_dir/app/gui" "$source_dir/resources/menu_resource.h" -ts "$work/quenbel_en.ts" >"$work/lupdate.out" 2>&1 ||
  { cat "$work/lupdate.out" >&2; exit 1; }
entries=$(grep -c '<message>' "$work/quenbel_en.ts" || true)
[ "$entries" -gt 0 ] || { echo "lupdate found no texts" >&2; exit 1; }
if grep -n -B3 'type="\(unfinished\|vanished\|obsolete\)"' "$work/quenbel_en.ts" >&2; then
  echo "quenbel_en.ts: the entries above lack a translation or are no longer used;" >&2
  echo "run: cmake --build build --target quenbel_update_translations, then translate" >&2
  exit 1
fi
echo "all $entries window texts have their English translation"
