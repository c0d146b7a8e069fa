/*
 * Signs a finished installer in a private work folder, either with signtool or osslsigncode or
 * with a command of the user's. CheckSignOptions finds the signer (FindSigner) and checks the
 * key's files before any work is done. TrySigning then signs the stub so that a refused key shows
 * up early. SignInstallerImage writes the installer, and PrepareRequest copies the key, chain and
 * password into the folder. RunSigner runs the signer and turns its log into one line in the
 * user's terms. The result is verified and then appended to the caller's output.
 * SignInstallerWithCommand instead runs the user's command on a copy named setup.exe, proves that
 * only the signature changed, and verifies it.
 */
#include "tools/image/sign_installer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/system/file_io.h"
#include "tools/system/run_program.h"

namespace {

// What the work folder's files stand for, in messages.
std::vector<std::pair<std::string, std::string>> UsersNames(const SignOptions& options)
{
    // Longer names come first where one contains another: "trial-signed.exe" before "trial.exe",
    // and "unsigned.exe" and "trial-signed.exe" before "signed.exe". Otherwise the shorter name
    // would be replaced inside the longer one.
    return {{"trial-signed.exe", "the signed installer"},
            {"trial.exe", "the installer"},
            {"unsigned.exe", "the installer"},
            {"signed.exe", "the signed installer"},
            {"setup.exe", "the installer"},
            {"certificate.p12", options.certificate},
            {"certificates.pem", options.chain.empty() ? "the certificates" : options.chain},
            {"chain.pem", "the signature's certificates"},
            {"signature.der", "the signature"},
            {"password.txt", options.passwordFile.empty() ? "the password file" : options.passwordFile}};
}

// Key files, certificates and password files are small; a larger file is
// not one.
const uint64_t kMaxKeyFileSize = 1 << 20;

// The PKCS#11 library for a key in a token: --pkcs11-module, else
// PKCS11_MODULE_PATH, else p11-kit's proxy. ToolOk, or ToolMalformed when
// it is missing.
int ResolveModule(const SignOptions& options, std::string* module, std::string* error)
{
    // The precedence is --pkcs11-module, then a non-empty PKCS11_MODULE_PATH, then the first
    // installed entry of kPkcs11ProxyModules.
    const char* variable = getenv("PKCS11_MODULE_PATH");
    if (!options.module.empty())
        *module = options.module;
    else if (variable && *variable)
        *module = variable;
    else {
        module->clear();
        // kPkcs11ProxyModules ends with a null entry. The loop stops at the first entry that is
        // found and exists.
        for (int k = 0; kPkcs11ProxyModules[k] && module->empty(); k++) {
            std::string path = kPkcs11ProxyModules[k];
            // A bare name holds no slash or backslash, so it is looked up on the PATH. A name with
            // a path is taken as it is.
            if (path.find_first_of("/\\") == std::string::npos)
                path = FindOnPath(path);
            if (!path.empty() && ProgramExists(path))
                *module = path;
        }
        if (module->empty()) {
            *error = options.certificate + ": no PKCS#11 module for the token: p11-kit's proxy (" +
                     kPkcs11ProxyModules[0] + ") is not installed; name the module with --pkcs11-module";
            return ToolMalformed;
        }
    }
    // This checks the module from the option or the variable. The error names the variable only
    // when no option was given, since only then did the module come from it.
    if (!ProgramExists(*module)) {
        *error = *module + ": no such PKCS#11 module" +
                 (options.module.empty() ? " (named by PKCS11_MODULE_PATH)" : "");
        return ToolMalformed;
    }
    return ToolOk;
}

// The first line of a password file, which is the password.
std::string FirstLine(const std::vector<uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    // "secret\r\nmore" gives "secret", and a file with no line break gives all of its text. An
    // empty first line gives an empty string, which CheckSignOptions refuses.
    return text.substr(0, text.find_first_of("\r\n"));
}

// Copies what the signer reads into the work folder and fills `request`
// with the names there.
int PrepareRequest(const SignOptions& options, const Signer& signer, WorkFolder* work, SignRequest* request,
                   std::string* error)
{
    request->key = options.certificate;
    request->timestampUrl = options.timestampUrl;
    std::vector<uint8_t> bytes;
    int status = ToolOk;
    // Only a key in a PKCS#12 file has a file to copy. Keys in a token or in the store are named
    // by their URI or thumbprint alone.
    if (KeyKindOf(options.certificate) == KeyInPkcs12File) {
        status = ReadWholeFile(options.certificate, kMaxKeyFileSize, &bytes, error);
        if (status == ToolOk)
            status = WriteFileAtomically(work->File("certificate.p12"), bytes, error);
        request->keyFile = "certificate.p12";
    }
    if (status == ToolOk && !options.chain.empty()) {
        status = ReadWholeFile(options.chain, kMaxKeyFileSize, &bytes, error);
        if (status == ToolOk)
            status = WriteFileAtomically(work->File("certificates.pem"), bytes, error);
        request->chainFile = "certificates.pem";
    }
    // Only a token's key needs a PKCS#11 module. The path found here goes to the signer's
    // arguments.
    if (status == ToolOk && KeyKindOf(options.certificate) == KeyInToken)
        status = ResolveModule(options, &request->module, error);
    if (status == ToolOk && !options.passwordFile.empty()) {
        status = ReadWholeFile(options.passwordFile, kMaxKeyFileSize, &bytes, error);
        std::string password = status == ToolOk ? FirstLine(bytes) : std::string();
        // The buffer held the whole password file. It is zeroed as soon as the first line is
        // taken, and again after its reuse below.
        std::fill(bytes.begin(), bytes.end(), 0);
        // osslsigncode reads a file, so it gets a copy holding only the first line and a newline.
        // signtool reads no file, so it gets the password in the request, with "-" as
        // passwordFile.
        if (status == ToolOk && signer.kind == Osslsigncode) {
            bytes.assign(password.begin(), password.end());
            bytes.push_back('\n');
            status = WriteFileAtomically(work->File("password.txt"), bytes, error);
            std::fill(bytes.begin(), bytes.end(), 0);
            request->passwordFile = "password.txt";
        } else {
            request->password = password;
            request->passwordFile = "-";
        }
        std::fill(password.begin(), password.end(), 0);
    }
    return status;
}

// Signs request->in (into request->out) with `signer` in the work folder.
int RunSigner(const SignOptions& options, const Signer& signer, const SignRequest& request, WorkFolder* work,
              std::string* error)
{
    std::vector<std::string> sign;
    int status = ComposeSignArguments(signer, request, &sign, error);
    if (status != ToolOk)
        return status;
    const std::string log = work->File("signer.log");
    int exit = RunProgram(sign, work->path, log, error);
    // For signtool the arguments can hold the password, so they are zeroed as soon as the program
    // has run.
    for (std::string& arg : sign)
        std::fill(arg.begin(), arg.end(), 0);
    // A negative exit means the program could not be run, and RunProgram has filled the error. A
    // non-zero exit is read from the log instead.
    if (exit < 0)
        return ToolIoError;
    if (exit == 0)
        return ToolOk;
    int malformed = 0;
    // The signer saw only the work folder's names.
    *error = SignFailureLine(signer.kind, KeyKindOf(options.certificate), options.certificate, options.passwordFile,
                             options.timestampUrl, WithUsersNames(LogText(log), UsersNames(options)), &malformed);
    // malformed tells a refused or missing key (ToolMalformed) apart from any other failure of the
    // signer (ToolIoError).
    return malformed ? ToolMalformed : ToolIoError;
}

// Writes the installer into a file of the work folder, as a file of its
// own (whole or not at all).
int WriteUnsigned(const ImageWriter& image, const std::string& path, std::string* error)
{
    // This is a fresh output set with this one file at index 0. The file is committed only when
    // the whole image was written, and is discarded otherwise.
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
    // The 64 KiB buffer is static so that it does not live on the stack. It is shared by every
    // call.
    static uint8_t piece[1 << 16];
    while (status == ToolOk) {
        size_t got = 0;
        status = ReadInputPiece(&file, piece, sizeof piece, &got, error);
        // A read of zero bytes is the end of the file and ends the loop with the status still
        // ToolOk.
        if (status != ToolOk || got == 0)
            break;
        status = AppendOutput(outputs, index, piece, got, error);
    }
    CloseInputFile(&file);
    return status;
}

// A store thumbprint is exactly 40 hexadecimal digits, in either case. For example, "cert:"
// followed by 40 digits passes, while 39 digits or a 'g' fails.
int IsThumbprint(const std::string& text)
{
    if (text.size() != 40)
        return 0;
    for (char c : text)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return 0;
    return 1;
}

} // namespace

int FindSigner(const std::string& tool, Signer* signer, std::string* error)
{
    if (!tool.empty()) {
        // An explicit tool is classed by its file name before its existence is checked. A wrong
        // kind of program is therefore reported even when the file is present.
        if (!KindOfProgram(tool, &signer->kind)) {
            *error = tool + ": not a signing program velkpack knows (signtool or osslsigncode)";
            return ToolIoError;
        }
        if (!ProgramExists(tool)) {
            *error = tool + ": No such file or directory";
            return ToolIoError;
        }
        signer->program = tool;
    } else {
        signer->program.clear();
        // The first name of kSignerSearchOrder found on the PATH wins. The loop stops once program
        // is non-empty, so kind is left as that name's kind.
        for (int k = 0; kSignerSearchOrder[k] && signer->program.empty(); k++) {
            signer->program = FindOnPath(kSignerSearchOrder[k]);
            KindOfProgram(kSignerSearchOrder[k], &signer->kind);
        }
        if (signer->program.empty()) {
            *error = kNoSignerText;
            return ToolIoError;
        }
    }
    return ToolOk;
}

int CheckSignOptions(const SignOptions& options, Signer* signer, std::string* error)
{
    if (FindSigner(options.tool, signer, error) != ToolOk)
        return ToolIoError;
    // With a command, only the verifier is needed. The key and the files belong to the command.
    if (!options.command.empty())
        return ToolOk; // the program only verifies what the command signs
    const SignKeyKind kind = KeyKindOf(options.certificate);
    // substr(5) drops the "cert:" prefix. KeyInStore implies that prefix, so "cert:" followed by
    // 40 hex digits is accepted.
    if (kind == KeyInStore && !IsThumbprint(options.certificate.substr(5))) {
        *error = options.certificate + ": not a certificate thumbprint (cert: and 40 hexadecimal digits)";
        return ToolIoError;
    }
    // The signer must take this kind of key: the arguments are composed
    // once, for nothing.
    std::vector<std::string> args;
    // The probe holds only the key, which is enough for ComposeSignArguments to refuse a kind of
    // key that the signer cannot use. The arguments it composes are thrown away.
    SignRequest probe;
    probe.key = options.certificate;
    int status = ComposeSignArguments(*signer, probe, &args, error);
    if (status != ToolOk)
        return status;
    // The files must be readable, and a password file hold a password; the
    // signer reads copies of them.
    std::vector<uint8_t> contents;
    if (kind == KeyInPkcs12File)
        status = ReadWholeFile(options.certificate, kMaxKeyFileSize, &contents, error);
    if (status == ToolOk && !options.chain.empty())
        status = ReadWholeFile(options.chain, kMaxKeyFileSize, &contents, error);
    if (status == ToolOk && !options.passwordFile.empty()) {
        status = ReadWholeFile(options.passwordFile, kMaxKeyFileSize, &contents, error);
        if (status == ToolOk && FirstLine(contents).empty()) {
            *error = options.passwordFile + ": holds no password: its first line is empty";
            status = ToolMalformed;
        }
    }
    // contents may hold the password file, so it is zeroed before the function returns.
    std::fill(contents.begin(), contents.end(), 0);
    std::string module;
    // The module is resolved only to prove that it exists. The path is found again in
    // PrepareRequest.
    if (status == ToolOk && kind == KeyInToken)
        status = ResolveModule(options, &module, error);
    return status;
}

int TrySigning(const SignOptions& options, const Signer& signer, const std::vector<uint8_t>& sample,
               std::string* error)
{
    if (!options.command.empty())
        return ToolOk;
    WorkFolder work;
    int status = work.Create(error);
    SignRequest request;
    if (status == ToolOk)
        status = PrepareRequest(options, signer, &work, &request, error);
    // The trial signs with the real key and password but without a time stamp.
    request.timestampUrl.clear(); // a trial needs no time stamp
    request.in = "trial.exe";
    // signtool signs in place, so for it the input and the output are the same file.
    request.out = signer.kind == Signtool ? "trial.exe" : "trial-signed.exe";
    if (status == ToolOk)
        status = WriteFileAtomically(work.File("trial.exe"), sample, error);
    // This registers trial-signed.exe so that osslsigncode's output is removed with the folder,
    // even though the name itself is not needed here.
    work.File("trial-signed.exe");
    if (status == ToolOk)
        status = RunSigner(options, signer, request, &work, error);
    std::fill(request.password.begin(), request.password.end(), 0);
    return status;
}

int SignInstallerImage(const ImageWriter& image, const SignOptions& options, OutputSet* outputs, int index,
                       std::string* error)
{
    Signer signer;
    int status = CheckSignOptions(options, &signer, error);
    if (status != ToolOk)
        return status;
    WorkFolder work;
    status = work.Create(error);
    SignRequest request;
    if (status == ToolOk)
        status = PrepareRequest(options, signer, &work, &request, error);
    request.in = "unsigned.exe";
    request.out = "signed.exe";
    const std::string unsignedPath = work.File("unsigned.exe");
    const std::string signedPath = work.File("signed.exe");
    if (status == ToolOk)
        status = WriteUnsigned(image, signer.kind == Signtool ? signedPath : unsignedPath, error);
    if (signer.kind == Signtool)
        request.in = "signed.exe";
    if (status == ToolOk)
        status = RunSigner(options, signer, request, &work, error);
    // The password is zeroed whether or not signing succeeded, before any early return.
    std::fill(request.password.begin(), request.password.end(), 0);
    if (status != ToolOk)
        return status;

    SignatureReport report;
    // The signature is checked with the same program that made it. Its problem text still uses the
    // work folder's names, which are mapped back below.
    VerifySignature(signer, &work, "signed.exe", &report);
    if (!report.verifies) {
        *error = std::string("the signature ") + SignerName(signer.kind) +
                 " made does not verify: " + WithUsersNames(report.problem, UsersNames(options));
        return ToolIoError;
    }
    // Only a signed file that verifies reaches the caller's output.
    return CopyToOutput(signedPath, outputs, index, error);
}

namespace {

int WriteBuild(void* build, const PieceSink& sink, std::string* error)
{
    // This adapts WriteInstallerImage to ImageWriter's untyped context. The context always points
    // to the build that SignInstallerWithCommand passed in.
    return WriteInstallerImage(*static_cast<const InstallerBuild*>(build), sink, error);
}

// The command with every {} replaced by `path`, quoted.
std::string CommandFor(const std::string& command, const std::string& path)
{
    const std::string quoted = QuoteForCommandLine(path);
    std::string line;
    for (size_t i = 0; i < command.size(); i++) {
        // Each "{}" becomes the quoted path, and i skips its second character. For example, "sign
        // {} --out {}" gives the quoted path in both places, while a lone "{" is copied as it is.
        if (command.compare(i, 2, "{}") == 0) {
            line += quoted;
            i++;
        } else {
            line += command[i];
        }
    }
    return line;
}

} // namespace

int SignInstallerWithCommand(const InstallerBuild& build, const SignOptions& options, const Signer& verifier,
                             OutputSet* outputs, int index, SignatureReport* report, std::string* error)
{
    WorkFolder work;
    int status = work.Create(error);
    if (status != ToolOk)
        return status;
    // The file keeps the output's name, as signing services show it.
    const std::string setup = work.File("setup.exe");
    const std::string log = work.File("command.log");
    // This registers setup.exe.signed only so that a file left by the command beside setup.exe is
    // removed with the folder.
    work.File("setup.exe.signed"); // what a command may leave beside it
    // The const_cast only fits ImageWriter's void* context. WriteBuild reads the build through a
    // const pointer again.
    status = WriteUnsigned(ImageWriter{WriteBuild, const_cast<InstallerBuild*>(&build)}, setup, error);
    if (status != ToolOk)
        return status;
    int exit = RunCommandLine(CommandFor(options.command, setup), work.path, log, error);
    // The command's output is passed on as the bytes it wrote, in its own
    // encoding (on Windows its code page, not UTF-8): it is the command's
    // text, not one of velkpack's lines.
    const std::string text = LogText(log);
    fputs(text.c_str(), stderr);
    if (!text.empty() && text.back() != '\n')
        fputc('\n', stderr);
    // When the command could not be run, RunCommandLine has filled the error.
    if (exit < 0)
        return ToolMalformed;
    if (exit != 0) {
        // The error quotes the last line of output, which is where a command usually says why it
        // failed.
        const std::string last = LastLine(text);
        *error = "the signing command failed with exit status " + std::to_string(exit) +
                 (last.empty() ? " and no output" : ": " + last);
        return ToolMalformed;
    }

    InputFile file;
    status = OpenInputFile(setup, &file, error);
    FILE* stream = status == ToolOk ? OpenInputStream(&file) : NULL;
    ImageComparison comparison;
    if (status == ToolOk && !stream) {
        *error = std::string("the signed installer cannot be read: ") + strerror(errno);
        status = ToolIoError;
    }
    if (stream) {
        // The file is compared with the built installer; comparison tells whether they are the
        // same outside the signature's fields and whether a signature is present.
        status = CompareWithBuilt(build, stream, file.size, &comparison, error);
        if (status != ToolOk)
            *error = "the signed installer " + *error;
        // The stream is closed here, before CloseInputFile releases the file it was opened from.
        fclose(stream);
    }
    CloseInputFile(&file);
    if (status != ToolOk)
        return status;
    if (!comparison.same) {
        *error = "the signing command changed the installer at " + DifferenceText(comparison);
        return ToolMalformed;
    }
    if (!comparison.isSigned) {
        *error = "the signing command left the installer unsigned";
        return ToolMalformed;
    }
    // The check uses the verifier from CheckSignOptions, and report receives what it found.
    VerifySignature(verifier, &work, "setup.exe", report);
    if (!report->verifies) {
        *error = "the signature the signing command made does not verify: " +
                 WithUsersNames(report->problem, UsersNames(options));
        return ToolMalformed;
    }
    return CopyToOutput(setup, outputs, index, error);
}
