/*
 * Builds the command line for signtool or osslsigncode from a sign request, choosing arguments by
 * the kind of key: a PKCS#11 URI, a certificate-store thumbprint or a PKCS#12 file. It refuses the
 * pairings of signer and key kind that it cannot express. Failures are turned into one-line
 * messages by matching known phrases in the signer's output, with ProblemLine picking the most
 * telling line. WorkFolder creates a temporary folder and files in it, registering each path;
 * Create must run before File, and the destructor removes and unregisters them all.
 */
#include "tools/image/sign_command.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "tools/system/file_io.h"
#include "tools/system/run_program.h"

// The prefix decides: "pkcs11:" is a token URI, "cert:" a certificate-store thumbprint, and
// anything else a PKCS#12 file path.
SignKeyKind KeyKindOf(const std::string& key)
{
    if (key.compare(0, 7, "pkcs11:") == 0)
        return KeyInToken;
    if (key.compare(0, 5, "cert:") == 0)
        return KeyInStore;
    return KeyInPkcs12File;
}

// Any kind other than Signtool is reported as osslsigncode.
const char* SignerName(SignerKind kind)
{
    return kind == Signtool ? "signtool" : "osslsigncode";
}

// Matches the file name alone, without case and without a trailing ".exe", so
// "C:\Tools\SignTool.EXE" gives Signtool. Returns 1 when the name is known, and 0 with *kind
// untouched otherwise.
int KindOfProgram(const std::string& path, SignerKind* kind)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    if (name == "signtool")
        *kind = Signtool;
    else if (name == "osslsigncode")
        *kind = Osslsigncode;
    else
        return 0;
    return 1;
}

// Expects a "pkcs11:" URI. The attributes other than type are kept in order and the type becomes
// cert, so "pkcs11:token=A;object=k;type=private?module-name=m" gives
// "pkcs11:token=A;object=k;type=cert".
std::string CertificateUriOf(const std::string& keyUri)
{
    // The path attributes, up to a query ('?'), without the object's type.
    size_t query = keyUri.find('?');
    std::string path = keyUri.substr(7, query == std::string::npos ? std::string::npos : query - 7);
    std::string uri = "pkcs11:";
    size_t start = 0;
    // The `<=` lets a path that does not end in ';' yield its last attribute; an empty path yields
    // one empty attribute, which is skipped.
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos)
            end = path.size();
        std::string attribute = path.substr(start, end - start);
        start = end + 1;
        if (attribute.empty() || attribute.compare(0, 5, "type=") == 0)
            continue;
        uri += attribute + ";";
    }
    return uri + "type=cert";
}

int ComposeSignArguments(const Signer& signer, const SignRequest& request, std::vector<std::string>* args,
                         std::string* error)
{
    const SignKeyKind keyKind = KeyKindOf(request.key);
    std::vector<std::string>& a = *args;
    a = {signer.program, "sign"};
    // osslsigncode writes a separate output file while signtool signs `in` in place, so only this
    // branch passes -in and -out.
    if (signer.kind == Osslsigncode) {
        if (keyKind == KeyInStore) {
            *error = request.key + ": osslsigncode cannot reach the Windows certificate store; "
                                   "sign with signtool (--sign-tool), or with the certificate's token or file";
            // An unsupported pairing returns ToolIoError with a message naming a way that works;
            // `args` then holds only the program and "sign".
            return ToolIoError;
        }
        if (keyKind == KeyInToken) {
            a.insert(a.end(), {"-pkcs11module", request.module, "-key", request.key});
            // Without a chain file, the certificate is fetched from the token at the key's URI
            // with its type set to cert.
            if (request.chainFile.empty())
                a.insert(a.end(), {"-pkcs11cert", CertificateUriOf(request.key)});
            else
                a.insert(a.end(), {"-certs", request.chainFile});
        } else {
            a.insert(a.end(), {"-pkcs12", request.keyFile});
        }
        a.insert(a.end(), {"-h", "sha256"});
        if (!request.passwordFile.empty())
            a.insert(a.end(), {"-readpass", request.passwordFile});
        if (!request.timestampUrl.empty())
            a.insert(a.end(), {"-ts", request.timestampUrl});
        a.insert(a.end(), {"-in", request.in, "-out", request.out});
        return ToolOk;
    }
    if (keyKind == KeyInToken) {
        *error = request.key + ": signtool takes no PKCS#11 URI; sign with osslsigncode (--sign-tool), or "
                               "with the token's certificate in the certificate store (--sign cert:THUMBPRINT)";
        return ToolIoError;
    }
    a.insert(a.end(), {"/fd", "sha256"});
    if (keyKind == KeyInStore) {
        // The thumbprint is the key with its 5-character "cert:" prefix removed.
        a.insert(a.end(), {"/sha1", request.key.substr(5)});
    } else {
        a.insert(a.end(), {"/f", request.keyFile});
        if (!request.passwordFile.empty())
            a.insert(a.end(), {"/p", request.password});
    }
    if (!request.timestampUrl.empty())
        a.insert(a.end(), {"/tr", request.timestampUrl, "/td", "sha256"});
    a.push_back(request.in);
    return ToolOk;
}

namespace {

int Says(const std::string& text, const char* words)
{
    return text.find(words) != std::string::npos;
}

} // namespace

std::string SignFailureLine(SignerKind kind, SignKeyKind keyKind, const std::string& key,
                            const std::string& passwordFile, const std::string& timestampUrl,
                            const std::string& output, int* malformed)
{
    *malformed = 0;
    const std::string pin = passwordFile.empty() ? "no PIN given (--password-file)" : "the PIN in " + passwordFile;
    // The token's phrases are tried in this order, so "private key was not found" is matched
    // before the more general certificate message; if none matches, *malformed goes back to 0 and
    // the generic lines below apply.
    if (keyKind == KeyInToken) {
        // Whatever the token refuses is the key's fault, not the machine's.
        *malformed = 1;
        if (Says(output, "PIN incorrect") || Says(output, "PIN_INCORRECT") || Says(output, "PIN len")) {
            return key + ": the token refused " + pin;
        }
        if (Says(output, "PIN locked") || Says(output, "PIN_LOCKED"))
            return key + ": the token's PIN is locked";
        if (Says(output, "Unable to load module") || Says(output, "Unable to load PKCS#11 module"))
            return key + ": the PKCS#11 module cannot be loaded (name it with --pkcs11-module)";
        if (Says(output, "No matching initialized token"))
            return key + ": no such token (is it plugged in, and its module the right one?)";
        if (Says(output, "Login failed"))
            return key + ": the token refused the login with " + pin;
        if (Says(output, "private key was not found"))
            return key + ": the token holds no such key";
        if (Says(output, "certificate was not found"))
            return key + ": the token holds no certificate of that id or label (" + CertificateUriOf(key) +
                   "): no such key, or name its certificate's file with --cert";
        if (Says(output, "Failed to read key or certificates"))
            return key + ": the key or its certificate cannot be read: " + ProblemLine(output);
        *malformed = 0;
    } else if (keyKind == KeyInPkcs12File &&
               (Says(output, "PKCS#12") || Says(output, "key or certificates") ||
                Says(output, "password is not correct"))) {
        *malformed = 1;
        return key + ": cannot be opened: " +
               (passwordFile.empty() ? "it needs a password (--password-file)" : "wrong password in " + passwordFile) +
               ", or it is not a PKCS#12 file with a certificate and its key";
    } else if (keyKind == KeyInStore && (Says(output, "No certificates were found") || Says(output, "0x80092004"))) {
        return key + ": no certificate with that thumbprint in the certificate store";
    }
    // Reached by unmatched token output, by store output without the missing-certificate phrases
    // and by file output without the PKCS#12 phrases; "imestamp" matches both "Timestamp" and
    // "timestamp".
    if (!timestampUrl.empty() && (Says(output, "imestamp") || Says(output, "TSA")))
        return "the time stamp from " + timestampUrl + " failed: " + ProblemLine(output);
    // The fallback names the signer and the most telling line of its output.
    return std::string(SignerName(kind)) + " could not sign the installer: " + ProblemLine(output);
}

// Returns the first trimmed line containing "rror" or "ail" (Error, failed), else the first line
// that is not noise, else "no message". "Engine \"pkcs11\" set.\nConnecting\nFailed to sign\n"
// gives "Failed to sign".
std::string ProblemLine(const std::string& text)
{
    std::string first;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        size_t lead = line.find_first_not_of(" \t");
        // OpenSSL's error stack, and the engine's greeting, tell nothing.
        if (lead == std::string::npos || line.find(":error:") != std::string::npos ||
            line.compare(lead, 8, "Engine \"") == 0)
            continue;
        line = line.substr(lead);
        if (first.empty())
            first = line;
        if (line.find("rror") != std::string::npos || line.find("ail") != std::string::npos)
            return line;
    }
    return first.empty() ? "no message" : first;
}

// Replaces every occurrence of each pair's first string with its second, pair by pair in order; a
// pair with an empty search string is skipped.
std::string WithUsersNames(std::string line, const std::vector<std::pair<std::string, std::string>>& names)
{
    for (const auto& name : names) {
        if (name.first.empty())
            continue;
        // The search resumes after the inserted text, so a replacement that contains the search
        // string is not replaced again.
        for (size_t at = line.find(name.first); at != std::string::npos;
             at = line.find(name.first, at + name.second.size()))
            line.replace(at, name.first.size(), name.second);
    }
    return line;
}

// Walks backwards line by line and returns the last line that is not blank, without its leading
// blanks; "a\nb\n\n" gives "b", and all-blank text gives an empty string.
std::string LastLine(const std::string& text)
{
    size_t end = text.size();
    while (end > 0) {
        size_t start = text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n'))
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            return line.substr(line.find_first_not_of(" \t"));
        // Steps over the newline in front of this line; once the text's start is reached the loop
        // ends.
        end = start > 0 ? start - 1 : 0;
    }
    return std::string();
}

std::string LogText(const std::string& path)
{
    // Read as it stands, shared: on Windows a helper process of the
    // signer's (a console host) may still hold the file open for writing.
    std::string text;
    FILE* file = OpenLog(path);
    if (!file)
        return text;
    char piece[4096];
    size_t got;
    // Stops once at least 1 MiB has been read, so the last read may pass that limit by less than
    // 4096 bytes.
    while (text.size() < (1u << 20) && (got = fread(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    fclose(file);
    return text;
}

// Must run before File, which builds its paths under `path`; each path is registered as temporary
// and its slot kept for the destructor.
int WorkFolder::Create(std::string* error)
{
    std::string folder;
    int status = CreateWorkFolder("velkpack-sign", &folder, error);
    if (status != ToolOk)
        return status;
    path = folder;
    slots.push_back(RegisterTemporaryPath(path));
    return ToolOk;
}

std::string WorkFolder::File(const char* name)
{
    files.push_back(path + PathSeparatorOf(path) + name);
    slots.push_back(RegisterTemporaryPath(files.back()));
    return files.back();
}

// The files are removed before the folder that held them, and the registrations are released last.
WorkFolder::~WorkFolder()
{
    for (const std::string& file : files)
        RemoveFile(file);
    if (!path.empty())
        RemoveFolder(path);
    for (int slot : slots)
        ReleaseTemporaryPath(slot);
}
