// The check that a signed installer is what its inputs build: the built
// image compared, byte for byte, with a file outside its signature (the
// PE checksum, the security directory entry and the certificate table),
// every difference named by the part of the image where it lies; and the
// check of an Authenticode signature with the signing program.
#ifndef VELK_TOOLS_VERIFY_INSTALLER_H
#define VELK_TOOLS_VERIFY_INSTALLER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/image/build_installer.h"
#include "tools/image/sign_command.h"

// What lies at `offset` of the built installer: "header" (with the stub's
// section there, past the headers), "resources" ("resources: the licence"
// for its text), "payload segment N (NAME)",
// "the payload's final markers", or "trailer" (what follows the resource
// section).
std::string ImageRegionAt(const InstallerBuild& build, uint64_t offset);

struct ImageComparison {
    int same;            // 1: equal outside the signature
    uint64_t offset;     // else the first offset that differs
    std::string region;  // and what lies there, or what is wrong with the file's size
    // When that lies before the licence (in the headers and the resource
    // directory, which follow the sizes and the CRC of what comes after),
    // the first difference from the licence on; else empty.
    uint64_t bodyOffset;
    std::string bodyRegion;
    int isSigned;        // the file has a certificate table
    uint64_t tableAt;    // where it lies, and its size
    uint64_t tableSize;
};

// Compares the installer that `build` writes with `file` (read from its
// start, `fileSize` bytes): outside the checksum, the security directory
// entry and the certificate table when the file has one (which must then
// follow the image, after at most 7 bytes of zeros, to the file's end);
// every byte when it has none. ToolOk with the outcome in `result`, or
// ToolIoError when the file cannot be read or the image not written.
int CompareWithBuilt(const InstallerBuild& build, FILE* file, uint64_t fileSize, ImageComparison* result,
                     std::string* error);

// One line for a difference: "offset N (REGION)", and the first from the
// licence on when the first lies before it.
std::string DifferenceText(const ImageComparison& comparison);

struct SignatureReport {
    int present;         // the file has a signature
    int verifies;        // and it verifies
    std::string signer;  // its signer's name (the certificate's common name)
    std::string problem; // why it does not verify
};

// Checks the signature of `file` (a name in `work`'s folder, or a whole
// path) with `verifier`: osslsigncode's against the certificates the
// signature carries (the signed digest is the file's, and the signature is
// the certificate's), signtool's as Windows does. Whether Windows trusts
// an osslsigncode-checked certificate, and whether it has been revoked
// since, is Windows' decision: newer osslsigncode versions would insist on
// revocation lists, fetched from the certificate's distribution points,
// which an offline build machine cannot reach.
void VerifySignature(const Signer& verifier, WorkFolder* work, const std::string& file, SignatureReport* report);

// The certificates that a PKCS#7 signature (DER) carries, as PEM text;
// empty when it carries none or is not one.
std::string SignatureCertificatesPem(const std::vector<uint8_t>& signature);

#endif
