// Authenticode signing of a finished installer: by signtool or
// osslsigncode (called, not reimplemented) with a key in a PKCS#12 file, in
// a PKCS#11 token or in the Windows certificate store, or by any command of
// the user's, whose result is proven to be the installer and a signature.
#ifndef VELK_TOOLS_SIGN_INSTALLER_H
#define VELK_TOOLS_SIGN_INSTALLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/build_installer.h"
#include "tools/image/sign_command.h"
#include "tools/image/verify_installer.h"
#include "tools/system/file_io.h"

struct SignOptions {
    std::string certificate;  // --sign: a PKCS#12 file, "pkcs11:..." or "cert:THUMBPRINT"
    std::string chain;        // --cert: the certificate chain of a token's key; empty: the token's own
    std::string module;       // --pkcs11-module; empty: PKCS11_MODULE_PATH, else p11-kit's proxy
    std::string passwordFile; // its password or PIN, the file's first line; empty: none
    std::string timestampUrl; // RFC 3161 time stamp server; empty: no time stamp
    std::string tool;         // the signing program; empty: looked for on the PATH
    std::string command;      // --sign-command: signs the file that {} names, in place
};

// The signing program `tool` names, or, when it is empty, the first of
// the system's on the PATH. ToolOk, or ToolIoError with one line.
int FindSigner(const std::string& tool, Signer* signer, std::string* error);

// Checks, before any work, what signing needs: the signing program (the
// one chosen, or the first of the system's on the PATH; with
// --sign-command, the one that verifies), that it can use the key, the
// key's files, a password file with a password, and a token's module.
// ToolOk, or ToolIoError with one line.
int CheckSignOptions(const SignOptions& options, Signer* signer, std::string* error);

// Signs `sample` (the stub) in a work folder, so that a refused password
// or PIN, a missing token or key, is told before the payload is encoded.
// Nothing for --sign-command. ToolOk; ToolMalformed when the key was
// refused; ToolIoError otherwise.
int TrySigning(const SignOptions& options, const Signer& signer, const std::vector<uint8_t>& sample,
               std::string* error);

// How the installer to be signed is written: `write` hands it to `sink`,
// piece by piece.
struct ImageWriter {
    int (*write)(void* context, const PieceSink& sink, std::string* error);
    void* context;
};

// Signs the installer that `image` writes and verifies the signature (see
// VerifySignature). The signed file is appended, in pieces, to output
// `index` of `outputs` (which the caller then proves). The signer runs in
// a private work folder holding copies of the key's files and the password
// file, and is given nothing but names in it; osslsigncode never sees the
// password on its command line (signtool takes it nowhere else). ToolOk;
// ToolMalformed when the key was refused (a wrong password or PIN, not a
// PKCS#12 file); ToolIoError when a file cannot be read, the program, a
// token, a key or a module is missing, or signing or verifying fails.
int SignInstallerImage(const ImageWriter& image, const SignOptions& options, OutputSet* outputs, int index,
                       std::string* error);

// Signs the installer of `build` with the user's command: writes it to a
// file of a private work folder, runs the command with {} replaced by that
// file's path (quoted), its output copied to standard error, and proves
// the result: every byte outside the checksum, the security directory
// entry and the certificate table equals the installer, and the signature
// verifies (with `verifier`, as SignInstallerImage's). The signed file is
// appended to output `index`; `report` gets the signer. ToolOk, or
// ToolIoError with one line: the command failed (its exit status and its
// last line of output), changed other bytes (the first, and where it
// lies), or left no signature that verifies.
int SignInstallerWithCommand(const InstallerBuild& build, const SignOptions& options, const Signer& verifier,
                             OutputSet* outputs, int index, SignatureReport* report, std::string* error);

#endif
