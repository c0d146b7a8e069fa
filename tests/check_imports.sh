#!/usr/bin/env bash
# Checks that a built program imports from no library outside a list:
#   check_imports.sh PROGRAM FORMAT LIBRARY...   (FORMAT: pei-i386 or pei-x86-64)
# LIBRARY names a library without ".dll"; letter case does not matter. The
# import table is read with the toolchain's objdump; a program that imports
# nothing at all is refused too (the table was not read).
set -u
program=$1 format=$2; shift 2
objdump=objdump
case $format in
  pei-i386) objdump=i686-w64-mingw32-objdump ;;
  pei-x86-64) objdump=x86_64-w64-mingw32-objdump ;;
esac
header=$("$objdump" -p "$program") || { echo "$program: not readable as a PE image"; exit 1; }
imported=$(echo "$header" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imported" ] || { echo "$program: no import table found"; exit 1; }
allowed=$(for name in "$@"; do echo "$name.dll" | tr 'A-Z' 'a-z'; done | sort -u)
failed=0
for library in $imported; do
  if ! grep -qx "$library" <<<"$allowed"; then
    echo "$program imports $library, which is not in the allowed list ($*)"
    echo "$header" | awk -v lib="$library" 'tolower($0) ~ "dll name: " lib {on=1; next} /DLL Name:/ {on=0} on && /^\t[0-9a-f]+\t/' | head -20
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "$program imports only from:" $imported
exit $failed
