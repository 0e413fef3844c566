#!/usr/bin/env bash
# What an operator reads on a console from korvid.exe: the French texts of
# install, reset, remove and the missing-key message, read back from the
# console's screen (console_capture.exe), and the same texts as UTF-8 bytes
# when the output goes to a file. Wine gives a program a console when it is
# started from a terminal; `script` is that terminal.
# Usage: console_text.sh EMULATOR KORVID_EXE CAPTURE_EXE
set -euo pipefail
emulator=$1 exe=$2 capture=$3

dir=$(mktemp -d)
export WINEPREFIX=$dir/prefix WINEDEBUG=-all SHELL=/bin/bash
cleanup() {
  set +e
  [[ -d $WINEPREFIX ]] && /usr/lib/wine/wineserver -k 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# A server kept up for the whole test keeps the service manager (and the
# installed service) alive between commands; its descriptors point nowhere.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
"$emulator" wineboot </dev/null >/dev/null 2>&1 || true
for _ in $(seq 120); do
  "$emulator" sc query wuauserv </dev/null >/dev/null 2>&1 && break
  sleep 1
done

mkdir -p "$WINEPREFIX/drive_c/Program Files/Kestrelon"
cp "$exe" "$WINEPREFIX/drive_c/Program Files/Kestrelon/korvid.exe"
program='C:\Program Files\Kestrelon\korvid.exe'
cp "$capture" "$dir/console_capture.exe"

# on_console NAME ARG...: korvid.exe ARG... on a console of its own; what the
# console shows afterwards in $dir/NAME, the exit status in $rc.
on_console() {
  local name=$1 cmd
  shift
  printf -v cmd '%q ' "$emulator" "$dir/console_capture.exe" "Z:${dir//\//\\}\\$name" "$program" "$@"
  set +e
  script -qec "$cmd" /dev/null </dev/null >"$dir/$name.tty" 2>&1
  rc=$?
  set -e
  [[ -f $dir/$name ]] || fail "$name: nothing read from the console: $(cat "$dir/$name.tty")"
}
# expect_screen NAME STATUS TEXT: the console showed exactly TEXT and the
# program ended with STATUS.
expect_screen() {
  diff <(printf '%s\n' "$3") "$dir/$1" >&2 || fail "$1: the console does not show the expected text"
  ((rc == $2)) || fail "$1 exited $rc, not $2"
  echo "$1: the console shows the expected text"
}

on_console install install -key KST-console
expect_screen install 0 "service korvid installé et démarré (LocalSystem)"

# Reset stops a running service first: wait until it runs, so that the
# stopping and starting lines are there every time.
for _ in $(seq 60); do
  "$emulator" sc query korvid </dev/null >"$dir/query" 2>/dev/null || true
  grep -q RUNNING "$dir/query" && break
  sleep 0.5
done
on_console reset reset
expect_screen reset 0 "stopping korvid...
état de l'agent remis à zéro (C:\\ProgramData\\Kestrelon\\korvid\\korvid.json), identité conservée
starting korvid..."

on_console remove remove
expect_screen remove 0 "service korvid supprimé"

missing_key="clé de parc manquante (-key KST-…)
korvid est l'agent RÉSIDENT : il rapporte en continu au plan de contrôle et se configure avec la clé du parc (Windows : korvid install -key KST-…).
Pour un simple relevé local de diagnostic (affichage, -json), utiliser orvex."
on_console missing_key -identity 'C:\sans-cle\identity'
expect_screen missing_key 2 "$missing_key"

# Redirected, the same message stays UTF-8 bytes (line ends aside).
set +e
"$emulator" "$WINEPREFIX/drive_c/Program Files/Kestrelon/korvid.exe" -identity 'C:\sans-cle\identity' \
  </dev/null >"$dir/redirected.out" 2>"$dir/redirected.err"
rc=$?
set -e
((rc == 2)) || fail "redirected run exited $rc, not 2"
diff <(printf '%s\n' "$missing_key") <(tr -d '\r' <"$dir/redirected.err") >&2 ||
  fail "the redirected error stream is not the UTF-8 text"
echo "redirected: UTF-8 bytes"
