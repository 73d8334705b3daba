#!/usr/bin/env bash
# The Debian package as a user meets it (as root): installed with apt-get from the file given,
# its files where Debian keeps them, the installed tolvane's version line, the README's scripted
# demo run with the installed tools on a copy of the installed demo firmware, the installed bash
# completion, and the package removed again, also when a check failed.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "installed_test: give the .deb file" >&2
  exit 2
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tolvane \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$deb" >/dev/null

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

expected=(/usr/bin/tolvane /usr/bin/gantrybox-sim /usr/share/man/man1/tolvane.1.gz
  /usr/share/man/man1/gantrybox-sim.1.gz /usr/share/bash-completion/completions/tolvane
  /usr/share/doc/tolvane/copyright /usr/share/doc/tolvane/changelog.Debian.gz
  /usr/share/tolvane/demo/tinyld.bin /usr/share/tolvane/demo/pebblegx.bin
  /usr/share/tolvane/demo/wardengx.hex /usr/share/tolvane/demo/sample.hex)
if [ -f "$source_dir/contrib/labgrid/tolvane_labgrid/__init__.py" ]; then
  expected+=(/usr/lib/python3/dist-packages/tolvane_labgrid/__init__.py)
fi
for file in "${expected[@]}"; do
  dpkg -S "$file" >/dev/null 2>&1 || fail "$file is not the package's"
  [ -f "$file" ] || fail "$file is not installed"
done
for page in /usr/share/man/man1/tolvane.1.gz /usr/share/man/man1/gantrybox-sim.1.gz; do
  zcat "$page" 2>/dev/null | grep -q '^\.TH ' || fail "$page is not a gzipped manual page"
done

got=$(/usr/bin/tolvane --version)
want="TOLVANE V$version (C) 2026 The TOLVANE developers, for Linux"
[ "$got" = "$want" ] || fail "tolvane --version says '$got', expected '$want'"

# The README's demo run, in a folder of its own holding a copy of the installed firmware.
mkdir "$work/demo"
cp /usr/share/tolvane/demo/* "$work/demo/"
status=0
(cd "$work/demo" && timeout 120 /usr/bin/gantrybox-sim -- /usr/bin/tolvane --run bootmon \
  download=sample.hex 'expect=load done: 20 records' 'send=m 10000\r' \
  'expect=10000: 54 4F 4C 56 41 4E 45' >"$work/out.txt" 2>"$work/err.txt" </dev/null) ||
  status=$?
if [ $status -ne 0 ]; then
  fail "the demo run ended with status $status"
  cat "$work/err.txt"
fi
grep -q '^5 expect=10000: 54 4F 4C 56 41 4E 45: ok' "$work/err.txt" ||
  fail "the demo run's last step did not pass"
grep -q '10000: 54 4F 4C 56 41 4E 45' "$work/out.txt" ||
  fail "the board's memory is not in the demo run's transcript"

bash "$here/completion_test.sh" /usr/share/bash-completion/completions/tolvane ||
  fail "the installed bash completion"

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq tolvane >/dev/null
for file in /usr/bin/tolvane /usr/bin/gantrybox-sim /usr/share/tolvane/demo/sample.hex; do
  [ ! -e "$file" ] || fail "$file is left after the package was removed"
done

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "the package installs, runs the demo and is removed again"
