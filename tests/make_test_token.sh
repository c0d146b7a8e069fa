#!/usr/bin/env bash
# A SoftHSM2 token for the signing tests, standing in for a release
# engineer's hardware token: a key pair generated inside it, a self-signed
# code signing certificate made with that key, and the certificate written
# into the token under the key's id.
#
#   make_test_token.sh WORK LABEL PIN
#
# Leaves in WORK: softhsm2.conf (the token's private configuration, for
# SOFTHSM2_CONF), tokens/, pin (the PIN on its line), cert.pem and cert.der.
# The key is pkcs11:token=LABEL;object=Code%20Key;type=private (spaces of
# LABEL as %20), its certificate's subject CN=LABEL Signer.
set -u
work=$1 label=$2 pin=$3
module=/usr/lib/softhsm/libsofthsm2.so
mkdir -p "$work/tokens" || exit 1
cd "$work" || exit 1
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
printf '%s\n' "$pin" >pin
key="pkcs11:token=${label// /%20};object=Code%20Key;type=private"
# The PIN reaches these setup tools on their command lines; velkpack itself
# is only ever given the file.
{ softhsm2-util --init-token --free --label "$label" --pin "$pin" --so-pin 97531 &&
  pkcs11-tool --module $module --token-label "$label" --login --pin "$pin" \
    --keypairgen --key-type rsa:3072 --id 42 --label 'Code Key' &&
  OPENSSL_CONF=/dev/null openssl req -x509 -engine pkcs11 -keyform engine -key "$key;pin-value=$pin" \
    -subj "/CN=$label Signer" -addext extendedKeyUsage=codeSigning -days 2 -out cert.pem &&
  openssl x509 -in cert.pem -outform der -out cert.der &&
  pkcs11-tool --module $module --token-label "$label" --login --pin "$pin" \
    --write-object cert.der --type cert --id 42 --label 'Code Key'; } >token.log 2>&1 ||
  { cat token.log; echo "make_test_token: the token cannot be made" >&2; exit 1; }
