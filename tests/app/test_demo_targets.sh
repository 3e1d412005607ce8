#!/bin/sh
# `make demo` builds only what the demo runs: the targets it names need no test, benchmark or
# fuzz source (ninja lists every input of them), while `make check` still builds all.
# Usage: demo_targets.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
fail() { echo "demo_targets: $*" >&2; exit 1; }

demo=$(make -s -n -C "$source" demo BUILD="$build" | grep -- '--build') || fail "make demo builds nothing"
case $demo in *--target*) ;; *) fail "make demo builds every target: $demo" ;; esac
targets=${demo##*--target }
[ -n "$targets" ] || fail "no target after --target: $demo"
inputs=$(ninja -C "$build" -t inputs $targets) || fail "ninja does not know $targets"
printf '%s\n' "$inputs" | grep -q 'examples/make_example_pictures.cpp' || fail "the example pictures are not built"
printf '%s\n' "$inputs" | grep -q 'app/main.cpp' || fail "quenbel is not built"
stray=$(printf '%s\n' "$inputs" | grep -E '(^|/)(tests|bench|fuzz)/' | head -n 3) || true
[ -z "$stray" ] || fail "make demo builds what only tests need: $stray"

# make check still builds everything.
make -s -n -C "$source" check BUILD="$build" | grep -- '--build' | grep -qv -- '--target' ||
  fail "make check no longer builds every target"
echo "demo_targets: ok"
