#!/usr/bin/env bash
# Runs a Windows executable under Wine, quietly, in the prefix named by
# WINEPREFIX (scripts/test.sh makes a fresh one per run).
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/korvid-wine}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
loader=/usr/lib/wine/wine64
[[ -x $loader ]] || loader=wine64
exec "$loader" "$@"
