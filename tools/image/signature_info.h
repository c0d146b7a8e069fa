// What an Authenticode signature says, read from the image's certificate
// table for inspect: who signed, with which digest, and the digest of the
// file that was signed. It reads; it judges no certificate chain and
// checks no signature value (the signing program verifies those when it
// signs).
#ifndef VELK_TOOLS_SIGNATURE_INFO_H
#define VELK_TOOLS_SIGNATURE_INFO_H

#include <cstdint>
#include <string>
#include <vector>

struct SignatureInfo {
    std::string signer;          // the signing certificate's common name (or whole subject)
    std::string digestName;      // "SHA-256", or the algorithm's object identifier
    std::vector<uint8_t> digest; // the file's digest as signed
};

// Reads the first signature of a certificate table (WIN_CERTIFICATE
// entries). 1, or 0 with `problem` saying what is not as it should be.
int ReadSignatureInfo(const std::vector<uint8_t>& table, SignatureInfo* info, std::string* problem);

#endif
