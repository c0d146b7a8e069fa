#!/usr/bin/env bash
# Makes WORK/velk-setup-licence.exe: the installer of INPUTS with a licence
# written as on Linux (UTF-8, LF line ends, a copyright sign, a euro sign
# and a dash, ending with a "***" line), and WORK/shown.txt, the text the
# wizard must show of it: Windows-1252 with CR LF line ends, up to the
# "***".
#
#   make_licence_installer.sh VELKPACK STUB INPUTS WORK
set -u
velkpack=$1 stub=$2 inputs=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
printf 'Velk licence, as written on Linux\n\nCopyright \302\251 2026 Velk \342\200\223 all rights reserved.\nPrices in \342\202\254 are examples.\n\n***\n' >licence.txt
printf 'Velk licence, as written on Linux\r\n\r\nCopyright \251 2026 Velk \226 all rights reserved.\r\nPrices in \200 are examples.\r\n\r\n' >shown.txt
"$velkpack" build "$inputs" --stub "$stub" -o velk-setup-licence.exe --licence licence.txt >build.log 2>&1 ||
  { cat build.log; echo "velkpack build failed" >&2; exit 1; }
grep -q '^licence: licence.txt, 117 bytes, converted from UTF-8 to Windows-1252, line ends turned into CR LF; shown up to the "\*\*\*" on line 6$' build.log ||
  { cat build.log; echo "velkpack build does not say what it did to the licence" >&2; exit 1; }
echo "licence installer: $work/velk-setup-licence.exe"
