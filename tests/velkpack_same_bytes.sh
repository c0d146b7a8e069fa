#!/usr/bin/env bash
# velkpack (Linux) and velkpack.exe (Windows, under Wine) give the same
# bytes for the same inputs: encode, decode, pack with its CRC header, and
# build from the i686 stub with the stub's licence and with one of its own.
#
#   velkpack_same_bytes.sh VELKPACK VELKPACK.EXE STUB INPUTS WORK
#
# velkpack.exe runs in the Wine session VELK_WINE_SESSION names.
set -u
velkpack=$1 exe=$2 stub=$3 inputs=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows" || exit 1
# A licence of its own: a real licence text with CR LF line ends.
{ sed 's/$/\r/' /usr/share/common-licenses/BSD; printf '\r\n***'; } >"$work/licence.txt"

# Each command with the outputs named relative to the folder it runs in.
commands=(
  "encode IN/velk32.exe client.lzh"
  "decode client.lzh client.exe"
  "encode IN/readme.txt readme.lzh"
  "pack IN -o payload.bin --crc-header expected_payload_crc.h"
  "build IN --stub STUB -o setup.exe"
  "build IN --stub STUB -o setup-licence.exe --licence LICENCE"
)
failed=0
for command in "${commands[@]}"; do
  for side in linux windows; do
    if [ $side = linux ]; then
      run=("$velkpack") in=$inputs s=$stub l=$work/licence.txt
    else
      run=("$here/wine/wine-run" --session "${VELK_WINE_SESSION:?}" "$exe")
      in="Z:$inputs" s="Z:$stub" l="Z:$work/licence.txt"
    fi
    args=${command//IN/$in}
    args=${args//STUB/$s}
    args=${args//LICENCE/$l}
    # shellcheck disable=SC2086
    if ! (cd "$work/$side" && "${run[@]}" $args) >"$work/$side.log" 2>&1; then
      cat "$work/$side.log"; echo "same bytes: velkpack $command failed on $side" >&2; failed=1
    fi
  done
done
for file in client.lzh client.exe readme.lzh payload.bin expected_payload_crc.h setup.exe setup-licence.exe; do
  if [ ! -s "$work/linux/$file" ]; then
    echo "same bytes: $file was not written" >&2; failed=1
  elif cmp "$work/linux/$file" "$work/windows/$file"; then
    echo "same bytes: $file ($(stat -c %s "$work/linux/$file") bytes)"
  else
    echo "same bytes: $file differs between velkpack and velkpack.exe" >&2; failed=1
  fi
done
cmp -s "$inputs/velk32.exe" "$work/windows/client.exe" || { echo "same bytes: decode did not give the client back" >&2; failed=1; }
[ $failed -eq 0 ] && rm -rf "$work"
exit $failed
