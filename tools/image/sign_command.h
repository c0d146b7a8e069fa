// The signing program's command lines, and what its output says when it
// fails: the one place that knows signtool's and osslsigncode's options for
// the three kinds of key (a PKCS#12 file, a key in a PKCS#11 token, a
// certificate in the Windows certificate store), and a private work folder
// for the files a signer reads and writes.
#ifndef VELK_TOOLS_SIGN_COMMAND_H
#define VELK_TOOLS_SIGN_COMMAND_H

#include <string>
#include <utility>
#include <vector>

// Where the signing key lies, told by what --sign names.
enum SignKeyKind {
    KeyInPkcs12File, // a file: the certificate and its key
    KeyInToken,      // "pkcs11:...", an RFC 7512 URI
    KeyInStore,      // "cert:THUMBPRINT", the Windows certificate store
};

SignKeyKind KeyKindOf(const std::string& key);

// The kinds of signing program, told apart by the program's file name.
enum SignerKind { Osslsigncode, Signtool };

struct Signer {
    std::string program; // its path
    SignerKind kind;
};

// "signtool" or "osslsigncode".
const char* SignerName(SignerKind kind);

// The kind of a signing program by its file name ("signtool.exe",
// "osslsigncode", any case); 0 when the name is neither.
int KindOfProgram(const std::string& path, SignerKind* kind);

// What one signing run is given. Every file is a name in the work folder
// where the signer runs, so that a program of another system (a Linux
// osslsigncode that Wine starts) reads the same files.
struct SignRequest {
    std::string key;          // as --sign names it
    std::string keyFile;      // the copy of a PKCS#12 file, in the folder
    std::string chainFile;    // the copy of --cert's file; empty: none
    std::string module;       // the PKCS#11 library, for a key in a token
    std::string passwordFile; // the copy of the password file; empty: none
    std::string password;     // its first line, for signtool, which reads no file
    std::string timestampUrl; // empty: no time stamp
    std::string in, out;      // the file to sign, and the signed file (signtool: in place, `in` alone)
};

// The signer's arguments for `request`, the program first: ToolOk, or
// ToolIoError with one line when the signer cannot use that kind of key
// (signtool takes no PKCS#11 URI; osslsigncode no certificate store).
int ComposeSignArguments(const Signer& signer, const SignRequest& request, std::vector<std::string>* args,
                         std::string* error);

// The certificate's URI for a key's URI: the certificate object of the
// same id or label in the same token ("type=cert" for "type=private").
std::string CertificateUriOf(const std::string& keyUri);

// The signer's output read for the failure it reports, as one line for
// velkpack's message. `key` and `passwordFile` are the user's names (never
// the work folder's copies); the password is never part of it. Sets
// `*malformed` when the key was refused or not found (a wrong password or
// PIN, a file that is no PKCS#12 file, a missing token, key or module), as
// against a signer that failed otherwise.
std::string SignFailureLine(SignerKind kind, SignKeyKind keyKind, const std::string& key,
                            const std::string& passwordFile, const std::string& timestampUrl,
                            const std::string& output, int* malformed);

// The line of a signer's or a command's output that tells a failure: the
// first line that says so (an error, a failure), else its first line;
// OpenSSL's error stack entries and engine greetings are left out. "no message" when it has none.
std::string ProblemLine(const std::string& text);

// `line` with the work folder's names of files (the copies of the user's
// files, the installer's temporaries) replaced by what they stand for:
// `names` holds pairs (work name, the user's name), the longer names
// first where one holds another.
std::string WithUsersNames(std::string line, const std::vector<std::pair<std::string, std::string>>& names);

// The last line with text of `text`, or empty.
std::string LastLine(const std::string& text);

// A file's text, at most 1 MiB of it (a log); empty when it cannot be read.
std::string LogText(const std::string& path);

// A private folder for the signer's files, removed with them at the end,
// and on the ways out that end the program early (a signal, Ctrl+C, no
// memory).
struct WorkFolder {
    std::string path;
    std::vector<std::string> files;
    std::vector<int> slots;

    int Create(std::string* error);
    // The name `name` in the folder, registered for removal.
    std::string File(const char* name);
    ~WorkFolder();
};

#endif
