#include "tools/image/sign_installer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/system/file_io.h"
#include "tools/system/run_program.h"

namespace {

// Certificates are small; a larger file is not one.
const uint64_t kMaxCertificateSize = 1 << 20;

const char* KindName(SignerKind kind)
{
    return kind == Signtool ? "signtool" : "osslsigncode";
}

// The kind of a signing program by its file name ("signtool.exe",
// "osslsigncode", any case); 0 when the name is neither.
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

// A private folder for the signer's files, removed with them at the end,
// and on the ways out that end the program early (a signal, Ctrl+C, no
// memory).
struct WorkFolder {
    std::string path;
    std::vector<std::string> files;
    std::vector<int> slots;

    int Create(std::string* error)
    {
        std::string folder;
        int status = CreateWorkFolder("velkpack-sign", &folder, error);
        if (status != ToolOk)
            return status;
        path = folder;
        slots.push_back(RegisterTemporaryPath(path));
        return ToolOk;
    }
    // The name `name` in the folder, registered for removal.
    std::string File(const char* name)
    {
        files.push_back(path + PathSeparatorOf(path) + name);
        slots.push_back(RegisterTemporaryPath(files.back()));
        return files.back();
    }
    ~WorkFolder()
    {
        for (const std::string& file : files)
            RemoveFile(file);
        if (!path.empty())
            RemoveFolder(path);
        for (int slot : slots)
            ReleaseTemporaryPath(slot);
    }
};

// The program's own account of a failure: the first line of its output
// that says so (an error, a failure), else its first line; OpenSSL's error
// stack entries are left out.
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
        if (lead == std::string::npos || line.find(":error:") != std::string::npos)
            continue;
        line = line.substr(lead);
        if (first.empty())
            first = line;
        if (line.find("rror") != std::string::npos || line.find("ail") != std::string::npos)
            return line;
    }
    return first.empty() ? "no message" : first;
}

std::string LogText(const std::string& log)
{
    std::vector<uint8_t> bytes;
    std::string ignored;
    ReadWholeFile(log, 1 << 20, &bytes, &ignored);
    return std::string(bytes.begin(), bytes.end());
}

// One DER element at `*at` of data[0..size): its tag and where its content
// lies; `*at` moves past it. 0 when it does not fit.
int ReadDer(const std::vector<uint8_t>& data, size_t end, size_t* at, uint8_t* tag, size_t* content,
            size_t* length)
{
    size_t p = *at;
    if (p + 2 > end)
        return 0;
    *tag = data[p++];
    size_t n = data[p++];
    if (n & 0x80) {
        size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || p + bytes > end)
            return 0;
        n = 0;
        while (bytes--)
            n = n << 8 | data[p++];
    }
    if (n > end - p)
        return 0;
    *content = p;
    *length = n;
    *at = p + n;
    return 1;
}

std::string Base64Lines(const uint8_t* data, size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text, line;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t group = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        line += digits[group >> 18 & 63];
        line += digits[group >> 12 & 63];
        line += i + 1 < size ? digits[group >> 6 & 63] : '=';
        line += i + 2 < size ? digits[group & 63] : '=';
        if (line.size() == 64) {
            text += line + "\n";
            line.clear();
        }
    }
    return line.empty() ? text : text + line + "\n";
}

} // namespace

std::string SignatureCertificatesPem(const std::vector<uint8_t>& der)
{
    // ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT
    // SignedData ::= SEQUENCE { version, digestAlgorithms SET,
    // contentInfo SEQUENCE, certificates [0] IMPLICIT SET OF Certificate
    // OPTIONAL, ... } }
    size_t at = 0, content, length;
    uint8_t tag;
    if (!ReadDer(der, der.size(), &at, &tag, &content, &length) || tag != 0x30)
        return std::string();
    size_t end = content + length;
    at = content;
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0x06 ||
        !ReadDer(der, end, &at, &tag, &content, &length) || tag != 0xA0)
        return std::string();
    end = content + length;
    at = content;
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0x30)
        return std::string();
    end = content + length;
    at = content;
    const uint8_t before[] = {0x02, 0x31, 0x30};
    for (uint8_t wanted : before)
        if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != wanted)
            return std::string();
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0xA0)
        return std::string();
    std::string pem;
    end = content + length;
    at = content;
    while (at < end) {
        size_t start = at;
        if (!ReadDer(der, end, &at, &tag, &content, &length))
            return std::string();
        if (tag == 0x30)
            pem += "-----BEGIN CERTIFICATE-----\n" + Base64Lines(&der[start], at - start) +
                   "-----END CERTIFICATE-----\n";
    }
    return pem;
}

int CheckSignOptions(const SignOptions& options, Signer* signer, std::string* error)
{
    if (!options.tool.empty()) {
        if (!KindOfProgram(options.tool, &signer->kind)) {
            *error = options.tool + ": not a signing program velkpack knows (signtool or osslsigncode)";
            return ToolIoError;
        }
        if (!ProgramExists(options.tool)) {
            *error = options.tool + ": No such file or directory";
            return ToolIoError;
        }
        signer->program = options.tool;
    } else {
        signer->program.clear();
        for (int k = 0; kSignerSearchOrder[k] && signer->program.empty(); k++) {
            signer->program = FindOnPath(kSignerSearchOrder[k]);
            KindOfProgram(kSignerSearchOrder[k], &signer->kind);
        }
        if (signer->program.empty()) {
            *error = kNoSignerText;
            return ToolIoError;
        }
    }
    // Both files must be readable; the signer reads copies of them.
    std::vector<uint8_t> contents;
    int status = ReadWholeFile(options.certificate, kMaxCertificateSize, &contents, error);
    if (status == ToolOk && !options.passwordFile.empty())
        status = ReadWholeFile(options.passwordFile, kMaxCertificateSize, &contents, error);
    std::fill(contents.begin(), contents.end(), 0);
    return status;
}

namespace {

// Writes the installer into a file of the work folder, as a file of its
// own (whole or not at all).
int WriteUnsigned(const ImageWriter& image, const std::string& path, std::string* error)
{
    OutputSet set = {};
    int status = AddOutput(&set, path, error);
    OutputTarget target = {&set, 0};
    if (status == ToolOk)
        status = image.write(image.context, PieceSink{AppendToOutput, &target}, error);
    if (status == ToolOk)
        status = CommitOutputs(&set, error);
    if (status != ToolOk)
        DiscardOutputs(&set);
    return status;
}

// Appends the file at `path` to output `index`, in pieces.
int CopyToOutput(const std::string& path, OutputSet* outputs, int index, std::string* error)
{
    InputFile file;
    int status = OpenInputFile(path, &file, error);
    static uint8_t piece[1 << 16];
    while (status == ToolOk) {
        size_t got = 0;
        status = ReadInputPiece(&file, piece, sizeof piece, &got, error);
        if (status != ToolOk || got == 0)
            break;
        status = AppendOutput(outputs, index, piece, got, error);
    }
    CloseInputFile(&file);
    return status;
}

} // namespace

int SignInstallerImage(const ImageWriter& image, const SignOptions& options, OutputSet* outputs, int index,
                       std::string* error)
{
    Signer signer;
    int status = CheckSignOptions(options, &signer, error);
    if (status != ToolOk)
        return status;
    const char* name = KindName(signer.kind);

    WorkFolder work;
    status = work.Create(error);
    if (status != ToolOk)
        return status;
    const std::string unsignedPath = work.File("unsigned.exe");
    const std::string signedPath = work.File("signed.exe");
    const std::string certificate = work.File("certificate.p12");
    const std::string passwordPath = work.File("password.txt");
    const std::string log = work.File("signer.log");
    const std::string signature = work.File("signature.der");
    const std::string chain = work.File("chain.pem");

    std::vector<uint8_t> bytes, password;
    status = ReadWholeFile(options.certificate, kMaxCertificateSize, &bytes, error);
    if (status == ToolOk)
        status = WriteFileAtomically(certificate, bytes, error);
    if (status == ToolOk && !options.passwordFile.empty()) {
        status = ReadWholeFile(options.passwordFile, kMaxCertificateSize, &password, error);
        if (status == ToolOk && signer.kind == Osslsigncode)
            status = WriteFileAtomically(passwordPath, password, error);
    }
    if (status == ToolOk)
        status = WriteUnsigned(image, signer.kind == Signtool ? signedPath : unsignedPath, error);
    if (status != ToolOk) {
        std::fill(password.begin(), password.end(), 0);
        return status;
    }

    // Every file is named relative to the work folder, where the signer
    // runs.
    std::vector<std::string> sign;
    if (signer.kind == Osslsigncode) {
        sign = {signer.program, "sign", "-pkcs12", "certificate.p12", "-h", "sha256"};
        if (!options.passwordFile.empty())
            sign.insert(sign.end(), {"-readpass", "password.txt"});
        if (!options.timestampUrl.empty())
            sign.insert(sign.end(), {"-ts", options.timestampUrl});
        sign.insert(sign.end(), {"-in", "unsigned.exe", "-out", "signed.exe"});
    } else {
        sign = {signer.program, "sign", "/fd", "sha256", "/f", "certificate.p12"};
        if (!options.passwordFile.empty()) {
            // Its first line, as osslsigncode reads it.
            std::string text(password.begin(), password.end());
            text = text.substr(0, text.find_first_of("\r\n"));
            sign.insert(sign.end(), {"/p", text});
            std::fill(text.begin(), text.end(), 0);
        }
        if (!options.timestampUrl.empty())
            sign.insert(sign.end(), {"/tr", options.timestampUrl, "/td", "sha256"});
        sign.push_back("signed.exe");
    }
    std::fill(password.begin(), password.end(), 0);
    int exit = RunProgram(sign, work.path, log, error);
    for (std::string& arg : sign)
        std::fill(arg.begin(), arg.end(), 0);
    if (exit < 0)
        return ToolIoError;
    if (exit != 0) {
        std::string text = LogText(log);
        if (text.find("PKCS#12") != std::string::npos || text.find("key or certificates") != std::string::npos ||
            text.find("password is not correct") != std::string::npos) {
            *error = options.certificate + ": cannot be opened: " +
                     (options.passwordFile.empty() ? "it needs a password (--password-file)"
                                                   : "wrong password in " + options.passwordFile) +
                     ", or it is not a PKCS#12 file with a certificate and its key";
            return ToolMalformed;
        }
        if (!options.timestampUrl.empty() &&
            (text.find("imestamp") != std::string::npos || text.find("TSA") != std::string::npos)) {
            *error = "the time stamp from " + options.timestampUrl + " failed: " + ProblemLine(text);
            return ToolIoError;
        }
        *error = std::string(name) + " could not sign the installer: " + ProblemLine(text);
        return ToolIoError;
    }

    error->clear();
    int verified;
    if (signer.kind == Osslsigncode) {
        // The signature checked against the certificates it carries: the
        // signed digest is the file's, and the signature is the
        // certificate's. Whether Windows trusts that certificate, and
        // whether it has been revoked since, is Windows' decision: newer
        // osslsigncode versions would insist on revocation lists, fetched
        // from the certificate's distribution points, which an offline
        // build machine cannot reach.
        std::vector<std::string> verify = {signer.program, "verify", "-in", "signed.exe", "-CAfile", "chain.pem"};
        RunProgram({signer.program, "--help"}, work.path, log, error);
        std::string help = LogText(log);
        for (const char* option : {"-ignore-cdp", "-ignore-crl"})
            if (help.find(option) != std::string::npos)
                verify.push_back(option);
        error->clear();
        std::vector<uint8_t> der;
        std::string pem, ignored;
        verified = RunProgram({signer.program, "extract-signature", "-in", "signed.exe", "-out", "signature.der"},
                              work.path, log, error) == 0 &&
                   ReadWholeFile(signature, kMaxCertificateSize, &der, &ignored) == ToolOk &&
                   !(pem = SignatureCertificatesPem(der)).empty() &&
                   WriteFileAtomically(chain, std::vector<uint8_t>(pem.begin(), pem.end()), &ignored) == ToolOk &&
                   RunProgram(verify, work.path, log, error) == 0;
    } else {
        // Windows' own policy: the certificate must lead to a trusted root.
        verified = RunProgram({signer.program, "verify", "/pa", "signed.exe"}, work.path, log, error) == 0;
    }
    if (!verified) {
        *error = std::string("the signature ") + name + " made does not verify: " +
                 (error->empty() ? ProblemLine(LogText(log)) : *error);
        return ToolIoError;
    }
    return CopyToOutput(signedPath, outputs, index, error);
}
