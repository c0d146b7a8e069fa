#!/usr/bin/env bash
# velkpack.exe through paths that the ANSI code page cannot spell: a table
# of commands, each run by velkpack (Linux) in a folder of its own and by
# velkpack.exe (under Wine) in C:\FOLDER, with the Windows ANSI code page
# that LANG gives. Every row gives the same exit status, the same bytes in
# every file it writes, nothing left beside them, and the same lines, in
# which velkpack.exe names the files as they were typed (written to a file,
# its output is UTF-8).
#
#   velkpack_wide_paths.sh VELKPACK VELKPACK.EXE STUB PAYLOAD WORK
#
# PAYLOAD holds nine of the ten files; velkpack.exe stands in for the
# client. velkpack.exe runs in the Wine session VELK_WINE_SESSION names; the
# arguments go to it as UTF-8, which Wine reads through the Unix locale.
set -u
velkpack=$1 exe=$2 stub=$3 payload=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
session=${VELK_WINE_SESSION:?}
# shellcheck disable=SC1091
. "$session/env"
rm -rf "$work" && mkdir -p "$work" || exit 1

# Each row: LANG | the folder under C:\ | the command, where @NAME is NAME in
# the row's folder | the files it writes there | its exit status.
# 1252 cannot spell Ł, ź, 日本 or the emoji; in 932 the second byte of ソ and
# of 表 is a backslash.
rows=(
  "C.UTF-8|Łódź 日本 😀|encode @src/velk32.exe @client.lzh|client.lzh|0"
  "C.UTF-8|Łódź 日本 😀|encode @src/readme.txt @readme.lzh|readme.lzh|0"
  "C.UTF-8|Łódź 日本 😀|decode @client.lzh @client.exe|client.exe|0"
  "C.UTF-8|Łódź 日本 😀|pack @src -o @payload.bin --crc-header @payload_crc.h|payload.bin payload_crc.h|0"
  "C.UTF-8|Łódź 日本 😀|build @src --stub @stub.exe -o @setup.exe --licence @licence.txt|setup.exe|0"
  "C.UTF-8|Łódź 日本 😀|build @src --stub @stub.exe -o @setup-stub-licence.exe|setup-stub-licence.exe|0"
  "C.UTF-8|Łódź 日本 😀|inspect @setup.exe||0"
  "C.UTF-8|Łódź 日本 😀|inspect @payload.bin||0"
  "C.UTF-8|Łódź 日本 😀|encode @src/no-such-file.txt @none.lzh||2"
  "C.UTF-8|Łódź 日本 😀|encode @src/readme.txt @src/readme.txt||2"
  "ja_JP.UTF-8|ソフト表|build @src --stub @stub.exe -o @setup.exe --licence @licence.txt|setup.exe|0"
  "ja_JP.UTF-8|ソフト表|inspect @setup.exe||0"
  "ja_JP.UTF-8|ソフト表|encode @src/ソ表.txt @ソ表.lzh|ソ表.lzh|0"
)

# The same inputs in both places: the nine files and the client, a stub, a
# licence of its own (a real licence text with CR LF line ends), and a file
# whose own name holds ソ and 表.
fill() {
  mkdir -p "$1/src" &&
    cp "$payload"/* "$1/src/" && cp "$exe" "$1/src/velk32.exe" && cp "$stub" "$1/stub.exe" &&
    { sed 's/$/\r/' /usr/share/common-licenses/BSD; printf '\r\n***'; } >"$1/licence.txt" &&
    cp "$payload/readme.txt" "$1/src/ソ表.txt"
}

# The lines a run printed, with the folder written as "@" and the line ends
# and separators of Linux.
normalize() { # FILE PREFIX
  local text
  text=$(tr -d '\r' <"$1")
  text=${text//"$2"/@}
  printf '%s\n' "${text//\\//}"
}

failed=0
fail() { echo "wide paths: $*" >&2; failed=1; }
declare -A filled
number=0
for row in "${rows[@]}"; do
  IFS='|' read -r lang folder command files expected <<<"$row"
  number=$((number + 1))
  linux=$work/linux-$lang
  windows=$WINEPREFIX/drive_c/$folder
  if [ -z "${filled[$lang/$folder]:-}" ]; then
    rm -rf "$linux" "$windows"
    fill "$linux" && fill "$windows" || { fail "cannot lay out the inputs for $folder"; continue; }
    filled[$lang/$folder]=1
  fi
  linuxArgs=() windowsArgs=()
  for word in $command; do
    if [[ $word == @* ]]; then
      name=${word#@}
      linuxArgs+=("$linux/$name")
      windowsArgs+=("C:\\$folder\\${name//\//\\}")
    else
      linuxArgs+=("$word") windowsArgs+=("$word")
    fi
  done
  "$velkpack" "${linuxArgs[@]}" >"$work/linux.log" 2>&1
  linuxStatus=$?
  LANG=$lang LC_ALL= "$here/wine/wine-run" --session "$session" "$exe" "${windowsArgs[@]}" >"$work/windows.log" 2>&1
  windowsStatus=$?
  what="row $number ($lang, C:\\$folder): velkpack $command"
  [ "$linuxStatus" = "$expected" ] || fail "$what: velkpack ended with $linuxStatus, not $expected"
  [ "$windowsStatus" = "$expected" ] || fail "$what: velkpack.exe ended with $windowsStatus, not $expected"
  linuxLines=$(normalize "$work/linux.log" "$linux/")
  windowsLines=$(normalize "$work/windows.log" "C:\\$folder\\")
  if [ "$linuxLines" != "$windowsLines" ]; then
    fail "$what: the lines differ"
    diff <(echo "$linuxLines") <(echo "$windowsLines") >&2
  fi
  # A line that names a file names it as typed, in UTF-8.
  if [[ $linuxLines == *@* ]] && ! grep -qF "C:\\$folder\\" "$work/windows.log"; then
    fail "$what: no line names C:\\$folder\\ as typed"
  fi
  for file in $files; do
    if [ ! -s "$linux/$file" ]; then
      fail "$what: velkpack did not write $file"
    elif ! cmp -s "$linux/$file" "$windows/$file"; then
      fail "$what: $file differs between velkpack and velkpack.exe"
    fi
  done
  leftover=$(find "$linux" "$windows" -name '.*.velkpack-*' | head -3)
  [ -z "$leftover" ] || fail "$what: temporaries left behind: $leftover"
  [ $failed -eq 0 ] && echo "wide paths: $what: same ${files:-lines}"
done
# Two outputs whose names differ only in the case of a letter beyond ASCII
# are one file on Windows, as "a" and "A" are.
windows="$WINEPREFIX/drive_c/Łódź 日本 😀"
LANG=C.UTF-8 LC_ALL= "$here/wine/wine-run" --session "$session" "$exe" pack "C:\Łódź 日本 😀\src" \
  -o "C:\Łódź 日本 😀\łza.bin" --crc-header "C:\Łódź 日本 😀\ŁZA.BIN" >"$work/windows.log" 2>&1
status=$?
expected='ŁZA.BIN: is the same file as the output C:\Łódź 日本 😀\łza.bin'
if [ $status -ne 2 ] || ! grep -qF "$expected" "$work/windows.log" || [ -e "$windows/łza.bin" ]; then
  fail "łza.bin and ŁZA.BIN as two outputs: not refused as one file (status $status)"; cat "$work/windows.log" >&2
else
  echo "wide paths: łza.bin and ŁZA.BIN are one file"
fi

# On a console the line is written as UTF-16 and reaches the user whole: a
# pseudo-terminal is the program's console under Wine. (Wine's terminal
# console writes a character beyond U+FFFF as two replacement marks, which
# a Windows console does not: the folder here has none.)
typed='C:\Łódź 日本 ソ表\missing.bin'
printf -v console '%q ' "$VELK_WINE" "$exe" encode "$typed" out.lzh
LANG=C.UTF-8 LC_ALL= timeout 120 script -qec "$console" /dev/null >"$work/console.log" 2>&1 </dev/null
status=$?
[ $status -eq 2 ] || fail "on a console: velkpack.exe ended with $status, not 2"
if grep -qF "velkpack: $typed: No such file or directory" "$work/console.log"; then
  echo "wide paths: on a console: the line names $typed as typed"
else
  fail "on a console: no line names $typed as typed:"; cat -v "$work/console.log" >&2
fi

for lang_folder in "${!filled[@]}"; do
  rm -rf "${WINEPREFIX:?}/drive_c/${lang_folder#*/}"
done
[ $failed -eq 0 ] && rm -rf "$work"
exit $failed
