#!/usr/bin/env bash
# The bash completion of tolvane (contrib/bash-completion/tolvane, given first) against
# bash-completion's own library: each line of the table is a command line as typed up to the
# cursor and the words offered there, in a folder with a few files. Exit 77 (skipped) when
# bash-completion is not installed.
set -uo pipefail
completion=$1
library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
  echo "bash-completion is not installed ($library): ./dev/install-deps installs it"
  exit 77
fi
# shellcheck source=/dev/null
. "$library"
# shellcheck source=/dev/null
. "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir firmware
touch app.hex BOOT.HEX notes.txt report.json firmware/board.hex firmware/board.txt

# Stands in for the builtin, which works only inside a completion readline started: notes that the
# word offered is to be followed by no blank.
nospace=0
compopt() {
  [[ $* == '-o nospace' ]] && nospace=1
}

# Splits a line as readline does for completion: at blanks, and with '=' a word of its own.
complete_line() {
  local line=$1
  local spaced=${line//=/ = }
  read -r -a COMP_WORDS <<<"$spaced"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  nospace=0
  _tolvane tolvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offered
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  [ $nospace -eq 0 ] || offered+=" (no blank)"
  echo "$offered"
}

failed=0
# line | the words offered, sorted, and "(no blank)" when the one word offered is to be followed by
# no blank
while IFS='|' read -r line want; do
  [ -n "$line" ] || continue
  got=$(complete_line "$line")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' offers '$got', expected '$want'"
    failed=1
  fi
done <<'TABLE'
tolvane --ti|--timestamps
tolvane --repo|--report= (no blank)
tolvane --rep|--replug-wait= --report=
tolvane --repl|--replug-wait= (no blank)
tolvane --replug-wait=|
tolvane /c|/c= (no blank)
tolvane --run boot res|reset= (no blank)
tolvane --run bootmon|bootmon
tolvane --r|--replug-wait= --report= --run
tolvane --|--dir= --help --list-ports --log= --name= --port= --replug-wait= --report= --run --timestamps --version
tolvane --li|--list-ports
tolvane --d|--dir= (no blank)
tolvane --dir=|firmware
tolvane --port=not|notes.txt
tolvane --name=|
tolvane /|/b= /c= /d= /l /p= /s= /v
tolvane /c=|1 2
tolvane /b=96|9600
tolvane /p=|0 1 2
tolvane --report=re|report.json
tolvane --log=|BOOT.HEX app.hex firmware notes.txt report.json
tolvane --run b|boot bootmon burn= byte=
tolvane /c=1 --run boot e|erase exec= expect=
tolvane --run |boot bootmon burn= byte= download= erase exec= expect= reset= send= wait=
tolvane --run download=|BOOT.HEX app.hex firmware
tolvane --run bootmon burn=a|app.hex
tolvane --dir=firmware --run download=|board.hex
tolvane --dir=firmware /c=1 --run boot burn=b|board.hex
tolvane --run reset=|dtr rts
tolvane --run reset=dtr,|
tolvane --run send=|
tolvane --run --t|
tolvane --version |
tolvane --help --r|
TABLE
if [ $failed -ne 0 ]; then
  exit 1
fi
echo "the completion offers what each line of the table expects"
