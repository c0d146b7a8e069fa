#!/bin/sh
# Makes a delay-import library: a program linked with it loads the library
# only when it first calls one of its functions, not before its entry.
#
#   delay_import.sh TRIPLE IMPORT_LIBRARY DLL OUTPUT
#
# Every function that the toolchain's import library IMPORT_LIBRARY (such as
# libuser32.a) names is written into a module definition for DLL, from
# which the toolchain's dlltool makes the library.
#
# dlltool puts the delay-load address and name tables into the sections of
# the ordinary import tables (.idata$5 and .idata$4), and the i686 linker
# links the addresses there as zeros: the first call would jump to address
# 0. So the tables move into data sections of their own, named so that the
# linker's sorting of .data$* keeps each table together and in one order:
# the head's slot first (a), then one slot per function in the order of
# the functions' members (b_N), then the tail's terminator (c).
set -eu
triple=$1 library=$2 dll=$3 out=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
case $triple in
  i686-*) prefix=__imp__ kill=-k ;; # stdcall names: imported by their undecorated names
  *) prefix=__imp_ kill= ;;
esac
def=$out.def
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$triple-nm" -g --defined-only "$library" | sed -n "s/^[0-9a-f]* I $prefix//p" | LC_ALL=C sort -u
} >"$def"
[ "$(wc -l <"$def")" -gt 100 ] || { echo "delay_import.sh: no functions found in $library" >&2; exit 1; }

# Made in a folder of its own under the output's own name: dlltool names
# the library's symbols after the path it is given, which is not to reach
# the program (builds in other folders give the same bytes).
name=$(basename "$out")
work=$out.members
rm -rf "$work" "$out"
mkdir -p "$work"
cp "$def" "$work/$name.def"
cd "$work"
# dlltool leaves empty temporary files behind: in this folder, removed below.
TMPDIR=$work "$triple-dlltool" -d "$name.def" -y "$name" $kill
members=$("$triple-ar" t "$name")
"$triple-ar" x "$name"
rm "$name"
for member in $members; do
  case $member in
    *_h.o) slot=a ;;
    *_t.o) slot=c ;;
    *) slot=${member##*_s}; slot=b_${slot%.o} ;;
  esac
  "$triple-objcopy" \
    --rename-section '.idata$4=.data$velkdelay4'"$slot" \
    --rename-section '.idata$5=.data$velkdelay5'"$slot" \
    --rename-section '.idata$6=.data$velkdelay6' \
    --rename-section '.idata$7=.data$velkdelay7' \
    --rename-section '.idata$2=.data$velkdelay2' \
    "$member"
done
"$triple-ar" rcsD "$out" $members
cd - >/dev/null
rm -rf "$work"
