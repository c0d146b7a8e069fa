#!/usr/bin/env bash
# velkpack.exe (under Wine) signs through a signing command of the Windows
# side: a batch file that runs the machine's Linux osslsigncode, by its Z:\
# path through the osslsigncode bridge (which waits for it), with a key in
# a SoftHSM2 token made here. The result verifies, and velkpack verify
# (Linux) finds it to be what the inputs build. The same again with the
# signing program, the command and the output in a folder whose name the
# ANSI code page (1252) cannot spell. A command that fails is refused, and
# nothing is written.
#
#   velkpack_exe_sign_command.sh VELKPACK.EXE BRIDGE VELKPACK STUB INPUTS WORK
#
# velkpack.exe runs in the Wine session VELK_WINE_SESSION names.
set -u
exe=$1 bridge=$2 velkpack=$3 stub=$4 inputs=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
fail() { echo "sign command under Wine: $*" >&2; exit 1; }

"$here/make_test_token.sh" "$work" 'Wine Release' 5820 || exit 1
export SOFTHSM2_CONF=$work/softhsm2.conf
module=/usr/lib/softhsm/libsofthsm2.so
key='pkcs11:token=Wine%20Release;object=Code%20Key;type=private'

# The Windows side's signing command: osslsigncode refuses to write over
# its input, so it signs into a second file that then takes the first's
# place. (A batch file doubles the URI's percent signs.)
winbridge="Z:${bridge//\//\\}"
cat >sign.bat <<BAT
@echo off
"$winbridge" sign -pkcs11module $module -key "${key//%/%%}" -readpass $work/pin -certs $work/cert.pem -h sha256 -in "%~1" -out "%~1.signed"
if errorlevel 1 exit /b 1
move /y "%~1.signed" "%~1" >nul
BAT
sed -i 's/$/\r/' sign.bat
batch="Z:${work//\//\\}\\sign.bat"

run=("$here/wine/wine-run" --session "${VELK_WINE_SESSION:?}" "$exe")
"${run[@]}" build "Z:$inputs" --stub "Z:$stub" -o signed.exe --sign-command "$batch {}" \
  --sign-tool "$winbridge" >build.log 2>&1 || { cat build.log; fail "velkpack.exe build --sign-command failed"; }
grep -q 'signed by the signing command as Wine Release Signer; the signature verifies' build.log ||
  { cat build.log; fail "velkpack.exe does not say that the signature verifies"; }
osslsigncode verify -in signed.exe -CAfile cert.pem >verify.log 2>&1 ||
  { cat verify.log; fail "osslsigncode refuses the signed installer"; }
"$velkpack" verify signed.exe "$inputs" --stub "$stub" >check.log 2>&1 ||
  { cat check.log; fail "velkpack verify refuses the signed installer"; }

# The signing program (the bridge, by another path), the command and the
# output in a folder named beyond the ANSI code page: velkpack.exe finds,
# starts and reads them through the wide calls. The arguments reach Wine as
# UTF-8 (LANG).
wide="Łódź 日本"
mkdir -p "$wide" && cp "$bridge" "$wide/osslsigncode.exe" && cp sign.bat "$wide/sign.bat" || exit 1
winwide="Z:${work//\//\\}\\$wide"
LANG=C.UTF-8 LC_ALL= "${run[@]}" build "Z:$inputs" --stub "Z:$stub" -o "$winwide\\signed.exe" \
  --sign-command "\"$winwide\\sign.bat\" {}" --sign-tool "$winwide\\osslsigncode.exe" >wide.log 2>&1 ||
  { cat wide.log; fail "velkpack.exe build --sign-command in $wide failed"; }
grep -qF "installer: $winwide\\signed.exe" wide.log || { cat wide.log; fail "the output is not named as typed"; }
grep -qF "checked by $winwide\\osslsigncode.exe" wide.log ||
  { cat wide.log; fail "the signing program is not named as typed"; }
osslsigncode verify -in "$wide/signed.exe" -CAfile cert.pem >verify.log 2>&1 ||
  { cat verify.log; fail "osslsigncode refuses the installer signed in $wide"; }

# A command that fails: refused with its status, nothing written.
printf '@echo off\r\necho no key today\r\nexit /b 3\r\n' >fail.bat
"${run[@]}" build "Z:$inputs" --stub "Z:$stub" -o refused.exe \
  --sign-command "Z:${work//\//\\}\\fail.bat {}" --sign-tool "$winbridge" >refused.log 2>&1
status=$?
[ $status -eq 1 ] || { cat refused.log; fail "a failing command gave exit status $status, not 1"; }
grep -q 'the signing command failed with exit status 3: no key today' refused.log ||
  { cat refused.log; fail "the refusal does not name the command's status and last line"; }
[ ! -e refused.exe ] || fail "a refused signing wrote its output"
echo "velkpack.exe signed through a Windows-side command; osslsigncode and velkpack verify accept it"
