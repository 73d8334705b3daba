#!/usr/bin/env bash
# The house check on copies of the tree: the tree as it is passes, and each include against the
# order of the house (a room that includes one above it, a program room that names a platform,
# one platform that includes the other) is rejected with the file and line named.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fresh_copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  cp -r "$root/src" "$scratch/tree/src"
}

failures=0
fresh_copy
if ! "$root/dev/check-house" "$scratch/tree" >"$scratch/out"; then
  echo "FAIL: the tree as it is was rejected:"
  cat "$scratch/out"
  failures=$((failures + 1))
fi

# file that gets the include | the include | what the rejection names
cases=(
  'src/transfer/download.cpp|platform/linux/waiter.h|names the platform src/platform/linux'
  'src/pc/pc.cpp|run/script.h|includes src/run, a room above src/pc'
  'src/screen/screen.cpp|transfer/transfer.h|includes src/transfer, a room above src/screen'
  'src/platform/windows/clock.cpp|platform/linux/waiter.h|names the platform src/platform/linux'
  'src/transfer/download.cpp|../platform/linux/waiter.h|includes by a path out of its folder'
  'src/text/cp437.h|../../src/run/script.h|includes by a path out of its folder'
)
for case in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$case"
  fresh_copy
  echo "#include \"$include\"" >>"$scratch/tree/$file"
  line=$(wc -l <"$scratch/tree/$file")
  if "$root/dev/check-house" "$scratch/tree" >"$scratch/out"; then
    echo "FAIL: $file including $include passed the check"
    failures=$((failures + 1))
  elif ! grep -qF "$file:$line: $expected" "$scratch/out"; then
    echo "FAIL: $file including $include: expected '$file:$line: $expected' in:"
    cat "$scratch/out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "house check: every case as expected"
exit "$failures"
