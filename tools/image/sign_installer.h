// Authenticode signing of a finished installer with signtool or
// osslsigncode (called, not reimplemented), and the check of the signature
// it made.
#ifndef VELK_TOOLS_SIGN_INSTALLER_H
#define VELK_TOOLS_SIGN_INSTALLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/system/file_io.h"

struct SignOptions {
    std::string certificate;  // PKCS#12 file with the certificate and its key
    std::string passwordFile; // its password, read from this file; empty: none
    std::string timestampUrl; // RFC 3161 time stamp server; empty: no time stamp
    std::string tool;         // the signing program; empty: looked for on the PATH
};

// The kinds of signing program, told apart by the program's file name.
enum SignerKind { Osslsigncode, Signtool };

struct Signer {
    std::string program; // its path
    SignerKind kind;
};

// Checks, before any work, what signing needs: the signing program (the
// one chosen, or the first of the system's on the PATH), a readable
// certificate and password file. ToolOk or ToolIoError.
int CheckSignOptions(const SignOptions& options, Signer* signer, std::string* error);

// How the installer to be signed is written: `write` hands it to `sink`,
// piece by piece.
struct ImageWriter {
    int (*write)(void* context, const PieceSink& sink, std::string* error);
    void* context;
};

// Signs the installer that `image` writes and verifies the signature:
// osslsigncode's against the certificates it carries, signtool's as
// Windows does. The signed file is appended, in pieces, to output `index`
// of `outputs` (which the caller then proves). The signer runs
// in a private work folder holding copies of the certificate and the
// password file, and is given nothing but names in it (so a program of
// another system, such as a Linux osslsigncode that Wine starts, reads the
// same files); osslsigncode never sees the password on its command line
// (signtool takes it nowhere else). ToolOk; ToolMalformed when the
// certificate cannot be opened (a wrong password, or not a PKCS#12 file);
// ToolIoError when a file cannot be read, the program is missing, or
// signing or verifying fails.
int SignInstallerImage(const ImageWriter& image, const SignOptions& options, OutputSet* outputs, int index,
                       std::string* error);

// The certificates that a PKCS#7 signature (DER) carries, as PEM text;
// empty when it carries none or is not one.
std::string SignatureCertificatesPem(const std::vector<uint8_t>& signature);

#endif
