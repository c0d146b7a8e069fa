#!/usr/bin/env bash
# Makes WORK/velk-setup-token.exe: the installer of INPUTS, signed by
# velkpack build with a key generated inside a SoftHSM2 token made here
# (tests/make_test_token.sh), and checks the signature with osslsigncode
# against the token's certificate.
#
#   make_token_signed_installer.sh VELKPACK STUB INPUTS WORK
set -u
velkpack=$1 stub=$2 inputs=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
"$here/../make_test_token.sh" "$work" 'E2E Release' 2468 || exit 1
export SOFTHSM2_CONF=$work/softhsm2.conf
cd "$work" || exit 1
"$velkpack" build "$inputs" --stub "$stub" -o velk-setup-token.exe \
  --sign 'pkcs11:token=E2E%20Release;object=Code%20Key;type=private' --cert cert.pem \
  --pkcs11-module /usr/lib/softhsm/libsofthsm2.so --password-file pin ||
  { echo "velkpack build --sign with the token failed" >&2; exit 1; }
osslsigncode verify -in velk-setup-token.exe -CAfile cert.pem >verify.log 2>&1 ||
  { cat verify.log; echo "osslsigncode verify refuses the token-signed installer" >&2; exit 1; }
grep -q 'Signature verification: ok' verify.log || { cat verify.log; exit 1; }
echo "token-signed installer: $work/velk-setup-token.exe, verified against cert.pem"
