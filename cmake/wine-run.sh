#!/bin/sh
# Runs a Windows program under wine without a display, in a throw-away prefix.
: "${WINEPREFIX:=${TMPDIR:-/tmp}/orva-wine-$(id -u)}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
exec wine "$@"
