#!/usr/bin/env bash
# Checks that a built program is a PE image of the expected machine with the
# Windows GUI subsystem, and, given a list, that it imports from no library
# outside it:
#   check_pe.sh PROGRAM FORMAT [LIBRARY...]   (FORMAT: pei-i386 or pei-x86-64)
# LIBRARY names a library without ".dll"; letter case does not matter. The
# headers and the import table are read with the toolchain's objdump; with
# a list, a program whose import table cannot be found is refused too.
set -u
program=$1 format=$2; shift 2
objdump=objdump
case $format in
  pei-i386) objdump=i686-w64-mingw32-objdump ;;
  pei-x86-64) objdump=x86_64-w64-mingw32-objdump ;;
esac
header=$("$objdump" -p "$program") || { echo "$program: not readable as a PE image"; exit 1; }
echo "$header" | grep -q "file format $format" || { echo "$program: not $format"; echo "$header" | head -3; exit 1; }
echo "$header" | grep -qE '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' ||
  { echo "$program: not a Windows GUI program"; echo "$header" | grep Subsystem; exit 1; }
echo "$program: $format, Windows GUI"
[ $# -gt 0 ] || exit 0

imported=$(echo "$header" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imported" ] || { echo "$program: no import table found"; exit 1; }
allowed=$(for name in "$@"; do echo "$name.dll" | tr 'A-Z' 'a-z'; done | sort -u)
failed=0
for library in $imported; do
  if ! grep -qx "$library" <<<"$allowed"; then
    echo "$program imports $library, which is not in the allowed list ($*):"
    echo "$header" | awk -v lib="$library" 'tolower($0) ~ "dll name: " lib {on=1; next} /DLL Name:/ {on=0} on && /^\t[0-9a-f]+\t/' | head -20
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "$program imports only from:" $imported
exit $failed
