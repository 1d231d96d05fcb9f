#!/bin/bash
# Checks the dynamic symbol table of the native shared library: it defines exactly the functions
# that the public header marks with ORVA_EXPORT (the trader interface and the notice queue), and no
# internal name besides them.
#
#   check_shared_exports.sh NM CC HEADER LIBRARY
set -u
nm=$1 cc=$2 header=$3 library=$4

# The marked declarations, as the compiler sees them once the header's macros are expanded.
want=$(printf '#include "%s"\n' "$header" | "$cc" -E -P -x c - | tr '\n' ' ' |
       grep -o 'visibility("default"))) [^;(]*(' | sed 's/ *($//; s/.*[ *]//' | sort -u)
case "$want" in
  *TradeInitialize*OrvaNextNotice* | *OrvaNextNotice*TradeInitialize*) ;;
  *) echo "found no marked declaration in $header"; exit 2 ;;
esac
got=$("$nm" -D --defined-only "$library" | awk '{print $NF}' | sort -u) || exit 2

if [ "$got" != "$want" ]; then
  echo "the library's exports differ from the header's (< header only, > library only):"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]'
  exit 1
fi
echo "$(printf '%s\n' "$got" | wc -l) exports, all declared in the public header"
