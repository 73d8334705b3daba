#!/usr/bin/env bash
# The build's rooms on a copy of the tree: an include of a room that the including room may not use
# fails to compile, with the header named, and an include of a room below it compiles; with links
# as views and with copies of the headers (a header edited or added after the configuration is
# seen in both). Skipped (77) without ninja.
# Usage: room_build_test.sh CMAKE CXX_COMPILER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake=${1:-cmake}
compiler=${2:-c++}
if ! command -v ninja >/dev/null; then
  echo "ninja not found: skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The project with its own copy of src/; the rest is linked.
tree=$scratch/tree
mkdir "$tree"
for entry in "$root"/*; do
  name=$(basename "$entry")
  case $name in
    src | CMakeLists.txt) cp -r "$entry" "$tree/$name" ;;
    build*) ;;
    *) ln -s "$entry" "$tree/$name" ;;
  esac
done

# target | source that gets the line | the line | "builds", or what the compiler's error names
cases=(
  'tolvane_transfer|src/transfer/download.cpp|#include "platform/linux/waiter.h"|platform/linux/waiter.h'
  'tolvane_pc|src/pc/pc.cpp|#include "run/script.h"|run/script.h'
  'tolvane_screen|src/screen/screen.cpp|#include "transfer/transfer.h"|transfer/transfer.h'
  'tolvane_frame|src/frame/main_loop.cpp|#include "platform/linux/machine.h"|platform/linux/machine.h'
  'tolvane_linux|src/platform/linux/clock.cpp|#include "program/settings.h"|program/settings.h'
  'tolvane_linux|src/platform/linux/clock.cpp|#include "platform/windows/clock.h"|platform/windows/clock.h'
  'tolvane_file_calls|src/platform/linux/file_calls.cpp|#include "line/line.h"|builds'
  'tolvane_file_calls|src/platform/linux/file_calls.cpp|#include "screen/screen.h"|screen/screen.h'
  'tolvane_transfer|src/transfer/download.cpp|#include "program/settings.h"|builds'
  'tolvane_line|src/line/drain.cpp|#include "text/cp437.h"|builds'
  'tolvane|src/frame/main.cpp|#include "platform/linux/tty.h"|builds'
  'tolvane_linux|src/platform/linux/clock.cpp|#include "pc/clock.h"|builds'
  'tolvane_text|src/text/cp437.h|#error the header as edited|the header as edited'
)

failures=0
# Builds the object of SOURCE in TARGET; its output in $scratch/out.
build_object() {
  ninja -C "$scratch/build" "CMakeFiles/$1.dir/$2.o" >"$scratch/out" 2>&1
}
check_cases() {
  local mode=$1
  for case in "${cases[@]}"; do
    IFS='|' read -r target file text expected <<<"$case"
    cp "$root/$file" "$tree/$file"
    echo "$text" >>"$tree/$file"
    object=$file
    # An edited header is seen through a source of its room that includes it.
    [[ $file == *.h ]] && object=${file%.h}.cpp
    if build_object "$target" "$object"; then
      if [ "$expected" != builds ]; then
        echo "FAIL ($mode): $file with '$text' built"
        failures=$((failures + 1))
      fi
    elif [ "$expected" = builds ]; then
      echo "FAIL ($mode): $file with '$text' did not build:"
      cat "$scratch/out"
      failures=$((failures + 1))
    elif ! grep -qF "$expected" "$scratch/out"; then
      echo "FAIL ($mode): $file with '$text': expected '$expected' in:"
      cat "$scratch/out"
      failures=$((failures + 1))
    fi
    cp "$root/$file" "$tree/$file"
  done

  # A header added after the configuration, included from the room above it.
  echo '#pragma once' >"$tree/src/text/added_header.h"
  cp "$root/src/line/drain.cpp" "$tree/src/line/drain.cpp"
  echo '#include "text/added_header.h"' >>"$tree/src/line/drain.cpp"
  if ! build_object tolvane_line src/line/drain.cpp; then
    echo "FAIL ($mode): a header added after the configuration was not found:"
    cat "$scratch/out"
    failures=$((failures + 1))
  fi
  rm "$tree/src/text/added_header.h"
  cp "$root/src/line/drain.cpp" "$tree/src/line/drain.cpp"
}

for copies in OFF ON; do
  mode=links
  [ "$copies" = ON ] && mode=copies
  if ! "$cmake" -S "$tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$compiler" -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF \
    -DTOLVANE_WERROR=ON -DTOLVANE_ROOM_COPIES="$copies" >"$scratch/out" 2>&1; then
    echo "FAIL ($mode): the copy of the tree did not configure:"
    cat "$scratch/out"
    exit 1
  fi
  if [ "$copies" = ON ] && [ -L "$scratch/build/rooms/tolvane_transfer/line" ]; then
    echo "FAIL (copies): the view still links src/line"
    failures=$((failures + 1))
  fi
  check_cases "$mode"
done
[ "$failures" -eq 0 ] && echo "room build: every case as expected"
exit "$failures"
