// velkpack: the image builder's command line.
//
//   velkpack pack DIR -o PAYLOAD [--crc-header FILE]
//   velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]
//                  [--sign KEY [--cert FILE] [--pkcs11-module PATH]
//                  [--password-file FILE] [--timestamp URL]
//                  | --sign-command COMMAND] [--sign-tool PATH]
//   velkpack verify SETUP.exe DIR [--stub STUB.exe] [--licence FILE]
//   velkpack encode IN OUT
//   velkpack decode IN OUT
//   velkpack inspect FILE
//   velkpack --version
//
// The same program on Linux and on Windows (velkpack.exe): the same
// messages, exit status and output bytes. Its manual page is velkpack.1,
// which tests/check_manual.sh holds against the texts here.
//
// Exit status: 0 success, 1 malformed input, 2 usage or I/O error. Every
// error is one line naming the file and the problem. Files are read and
// written only through the rules of tools/system/file_io.h: no partial output, no
// input overwritten, nothing but regular files read or replaced. Nothing is
// held whole: inputs are read and outputs written in pieces, and outputs
// proven by reading them back, so memory stays the same whatever the files'
// sizes (the stub aside, which is small); long work shows a progress line
// on a terminal (tools/system/progress.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "payload/install_file_table.h"
#include "tools/image/build_installer.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"
#include "tools/container/inspect.h"
#include "tools/encoder/lzhuf_encoder.h"
#include "tools/container/pack.h"
#include "tools/image/sign_installer.h"
#include "tools/cli/verify_command.h"

namespace {

const char kPackUsage[] =
    "usage: velkpack pack DIR -o PAYLOAD [--crc-header FILE]\n"
    "Compresses the ten files of the install file table, read from DIR by their\n"
    "exact names, joins them into the marked payload container, proves it (scan\n"
    "and decode) and writes it to PAYLOAD. With --crc-header, also writes the\n"
    "payload's CRC-32 as a C header (VELK_EXPECTED_PAYLOAD_CRC) for other tools;\n"
    "velkpack build writes it into the installer image itself.\n";
const char kBuildUsage[] =
    "usage: velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]\n"
    "                      [--sign KEY [--cert FILE] [--pkcs11-module PATH]\n"
    "                      [--password-file FILE] [--timestamp URL]\n"
    "                      | --sign-command COMMAND] [--sign-tool PATH]\n"
    "Writes the installer SETUP.exe: the stub (any velk-setup.exe built by this\n"
    "project, i686 or x86_64; without --stub, the stub released with velkpack)\n"
    "carrying the ten files of DIR, packed as pack does, and the licence text of\n"
    "FILE (plain text with CR LF line ends, at most 2900 bytes; without\n"
    "--licence, the stub's). The installer is proven (its resources, its payload\n"
    "scanned from offset 0 and decoded, its CRC) before it is written. With\n"
    "--sign, it is signed with the key KEY: a PKCS#12 file; a key in a PKCS#11\n"
    "token, named by its URI (pkcs11:token=...;object=...), with the certificate\n"
    "chain of --cert FILE (PEM or DER), else the token's certificate of the same\n"
    "id, through the module of --pkcs11-module PATH, else PKCS11_MODULE_PATH,\n"
    "else p11-kit's proxy; or, with signtool, a certificate of the Windows\n"
    "certificate store (cert:THUMBPRINT). The password or PIN is the first line\n"
    "of --password-file FILE. The key is tried on the stub before any file is\n"
    "encoded. The time stamp, RFC 3161, comes from URL when given. With\n"
    "--sign-command, COMMAND signs instead: it runs (by /bin/sh on Linux, as a\n"
    "command line on Windows) with {} replaced by the quoted path of the\n"
    "unsigned installer, which it signs in place; its output goes to standard\n"
    "error. Either way the signature is verified and the signed file proven:\n"
    "outside the checksum, the security directory entry and the certificate\n"
    "table it is the installer byte for byte. The signing program (which\n"
    "verifies a command's signature too) is PATH (signtool or osslsigncode,\n"
    "told by its name); without --sign-tool, osslsigncode on the PATH on\n"
    "Linux, and on Windows signtool.exe on the PATH, else osslsigncode.exe.\n";
const char kEncodeUsage[] =
    "usage: velkpack encode IN OUT\n"
    "Compresses IN into one LZHUF stream (4-byte length header first) in OUT.\n";
const char kDecodeUsage[] =
    "usage: velkpack decode IN OUT\n"
    "Decodes one LZHUF stream (4-byte length header first) from IN into OUT.\n";
const char kVersionUsage[] =
    "usage: velkpack --version\n"
    "Prints velkpack's version, the path of the stub released with it (the one\n"
    "build takes without --stub) and the version of the installer it carries.\n";
const char kInspectUsage[] =
    "usage: velkpack inspect FILE\n"
    "Scans FILE (a payload or a built installer) as the installer's checksum\n"
    "scan does and lists its segments, their CRC-32 and the final pair of\n"
    "markers. Exit status 0 only for a well-formed container of ten segments.\n";

int Fail(int status, const std::string& message)
{
    StopProgress();
    fprintf(stderr, "velkpack: %s\n", message.c_str());
    return status;
}

int Usage(const char* usage)
{
    fputs(usage, stderr);
    return ToolIoError;
}

int WantsHelp(int argc, char** argv)
{
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return 1;
    return 0;
}

void PrintTable(const PackedPayload& payload)
{
    StopProgress();
    printf("%-5s %-14s %10s %11s %7s\n", "index", "file", "size", "compressed", "ratio");
    uint64_t total = 0, packed = 0;
    for (int k = 0; k < kInstallFileCount; k++) {
        const PackedFile& file = payload.files[k];
        total += file.input.size;
        packed += file.stream.size;
        printf("%-5d %-14s %10llu %11llu %6.1f%%\n", k, file.name.c_str(), (unsigned long long)file.input.size,
               (unsigned long long)file.stream.size, 100.0 * file.stream.size / file.input.size);
    }
    printf("%-5s %-14s %10llu %11llu %6.1f%%\n", "", "total", (unsigned long long)total,
           (unsigned long long)packed, 100.0 * packed / total);
    printf("payload: %llu bytes, CRC-32 of the segments 0x%08X\n", (unsigned long long)payload.size,
           payload.crc);
}

// What output `index` holds, read back for its proof; null with the line
// in `error` when it cannot be.
FILE* ReadBack(OutputSet* outputs, int index, std::string* error)
{
    FILE* written = ReadBackOutput(outputs, index);
    if (!written)
        *error = outputs->files[index].path + ": cannot be read back: " + strerror(errno);
    return written;
}

// A sink that appends to an output and shows how much is written.
struct WrittenOutput {
    OutputTarget target;
    uint64_t written;
};

int AppendShowingProgress(void* output, const uint8_t* data, size_t size, std::string* error)
{
    WrittenOutput* out = static_cast<WrittenOutput*>(output);
    out->written += size;
    ProgressAdvance(out->written);
    return AppendToOutput(&out->target, data, size, error);
}

int WriteBuiltInstaller(void* build, const PieceSink& sink, std::string* error)
{
    return WriteInstallerImage(*static_cast<const InstallerBuild*>(build), sink, error);
}

int Pack(int argc, char** argv)
{
    std::string dir, output, crcHeader;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (strcmp(argv[i], "--crc-header") == 0 && i + 1 < argc)
            crcHeader = argv[++i];
        else if (argv[i][0] == '-' || !dir.empty())
            return Usage(kPackUsage);
        else
            dir = argv[i];
    }
    if (dir.empty() || output.empty())
        return Usage(kPackUsage);
    SetOutOfMemorySubject(dir);

    static PackedPayload payload;
    std::string error;
    int status = OpenPayloadInputs(dir, &payload, &error);
    if (status != ToolOk)
        return Fail(status, error);
    OutputSet outputs = {};
    status = AddOutput(&outputs, output, &error);
    if (status == ToolOk && !crcHeader.empty())
        status = AddOutput(&outputs, crcHeader, &error);
    if (status == ToolOk)
        status = BuildPayload(&payload, &error);
    WrittenOutput written = {{&outputs, 0}, 0};
    if (status == ToolOk) {
        ProgressStage("writing", output, payload.size);
        status = WritePayload(payload, PieceSink{AppendShowingProgress, &written}, &error);
    }
    if (status == ToolOk) {
        FILE* written = ReadBack(&outputs, 0, &error);
        status = written ? ProvePayload(written, &payload, &error) : ToolIoError;
        if (written)
            fclose(written);
    }
    if (status == ToolOk && !crcHeader.empty()) {
        std::string text = CrcHeaderText(payload.crc);
        status = WriteOutput(&outputs, 1, reinterpret_cast<const uint8_t*>(text.data()),
                             text.size(), &error);
    }
    if (status == ToolOk)
        status = CommitOutputs(&outputs, &error);
    ClosePayload(&payload);
    if (status != ToolOk) {
        DiscardOutputs(&outputs);
        return Fail(status, error);
    }
    PrintTable(payload);
    return ToolOk;
}

int Build(int argc, char** argv)
{
    std::string dir, stub, output, licence;
    SignOptions sign;
    for (int i = 0; i < argc; i++) {
        const char* option = argv[i];
        std::string* value = NULL;
        if (strcmp(option, "--stub") == 0)
            value = &stub;
        else if (strcmp(option, "-o") == 0)
            value = &output;
        else if (strcmp(option, "--licence") == 0)
            value = &licence;
        else if (strcmp(option, "--sign") == 0)
            value = &sign.certificate;
        else if (strcmp(option, "--password-file") == 0)
            value = &sign.passwordFile;
        else if (strcmp(option, "--timestamp") == 0)
            value = &sign.timestampUrl;
        else if (strcmp(option, "--sign-tool") == 0)
            value = &sign.tool;
        else if (strcmp(option, "--cert") == 0)
            value = &sign.chain;
        else if (strcmp(option, "--pkcs11-module") == 0)
            value = &sign.module;
        else if (strcmp(option, "--sign-command") == 0)
            value = &sign.command;
        if (value) {
            if (i + 1 >= argc || !value->empty() || !argv[i + 1][0])
                return Usage(kBuildUsage);
            *value = argv[++i];
        } else if (option[0] == '-' || !dir.empty()) {
            return Usage(kBuildUsage);
        } else {
            dir = option;
        }
    }
    const int signing = !sign.certificate.empty() || !sign.command.empty();
    const int keyOptions = !sign.passwordFile.empty() || !sign.timestampUrl.empty() || !sign.chain.empty() ||
                           !sign.module.empty();
    if (dir.empty() || output.empty() || (!signing && !sign.tool.empty()) ||
        (sign.certificate.empty() && keyOptions) || (!sign.certificate.empty() && !sign.command.empty()) ||
        ((!sign.chain.empty() || !sign.module.empty()) && KeyKindOf(sign.certificate) != KeyInToken))
        return Usage(kBuildUsage);
    const int defaultStub = stub.empty();
    if (defaultStub)
        stub = ReleasedStubPath();

    SetOutOfMemorySubject(dir);
    static InstallerBuild build;
    std::string error;
    // The output is checked, and its temporary made, before the work; every
    // input opened afterwards is checked against it too. The certificate and
    // the password file are read by the signer, but they are this call's
    // inputs all the same: opened once here under the same rules.
    OutputSet outputs = {};
    int status = AddOutput(&outputs, output, &error);
    std::string keyFile = KeyKindOf(sign.certificate) == KeyInPkcs12File ? sign.certificate : "";
    for (const std::string* path : {&keyFile, &sign.chain, &sign.passwordFile}) {
        InputFile file;
        if (status == ToolOk && !path->empty() && (status = OpenInputFile(*path, &file, &error)) == ToolOk)
            CloseInputFile(&file);
    }
    Signer signer;
    if (status == ToolOk && signing)
        status = CheckSignOptions(sign, &signer, &error);
    if (status == ToolOk) {
        SetOutOfMemorySubject(stub);
        status = ReadInstallerStub(stub, &build, &error);
        SetOutOfMemorySubject(dir);
        if (status == ToolIoError && defaultStub)
            error += " (the stub released with velkpack; name one with --stub)";
    }
    // The key is tried before the work that may take minutes.
    if (status == ToolOk && !sign.certificate.empty())
        status = TrySigning(sign, signer, build.stub, &error);
    if (status == ToolOk && !licence.empty())
        status = ReadLicence(licence, &build, &error);
    if (status == ToolOk)
        status = OpenPayloadInputs(dir, &build.payload, &error);
    if (status == ToolOk)
        status = BuildInstallerImage(&build, &error);
    WrittenOutput target = {{&outputs, 0}, 0};
    SignatureReport report;
    if (status == ToolOk && !sign.command.empty()) {
        StopProgress(); // the command's own time is not shown
        status = SignInstallerWithCommand(build, sign, signer, &outputs, 0, &report, &error);
    } else if (status == ToolOk && !sign.certificate.empty()) {
        StopProgress(); // the signer's own time is not shown
        status = SignInstallerImage(ImageWriter{WriteBuiltInstaller, &build}, sign, &outputs, 0, &error);
    } else if (status == ToolOk) {
        ProgressStage("writing", output, build.size);
        status = WriteInstallerImage(build, PieceSink{AppendShowingProgress, &target}, &error);
    }
    // What was written is proven, signed or not: a signature must have
    // left the payload and the CRC as they were.
    uint64_t size = 0;
    if (status == ToolOk) {
        FILE* written = ReadBack(&outputs, 0, &error);
        status = written ? ProveInstallerImage(written, &build, &size, &error) : ToolIoError;
        if (written)
            fclose(written);
    }
    if (status == ToolOk)
        status = CommitOutputs(&outputs, &error);
    ClosePayload(&build.payload);
    if (status != ToolOk) {
        DiscardOutputs(&outputs);
        return Fail(status, error);
    }
    PrintTable(build.payload);
    printf("installer: %s, %llu bytes (%s stub %s%s), licence %zu bytes\n", output.c_str(), (unsigned long long)size,
           build.stubImage.machine == kPeMachineI386 ? "i386" : "x86-64", stub.c_str(),
           defaultStub ? ", the default" : "", build.licence.size());
    if (!sign.command.empty())
        printf("signed by the signing command as %s; the signature verifies (checked by %s)\n",
               report.signer.empty() ? "an unnamed signer" : report.signer.c_str(), signer.program.c_str());
    if (!sign.certificate.empty())
        printf("signed with %s by %s%s; the signature verifies\n", sign.certificate.c_str(), signer.program.c_str(),
               sign.timestampUrl.empty() ? "" : (", time stamp from " + sign.timestampUrl).c_str());
    return ToolOk;
}

// velkpack --version: the tool's version, and the stub released with it
// with the installer version it carries.
int Version(int argc, char**)
{
    if (argc != 0)
        return Usage(kVersionUsage);
    const std::string stub = ReleasedStubPath();
    printf("velkpack %s\n", VELK_VERSION);
    printf("default stub: %s\n", stub.c_str());
    static InstallerBuild build;
    std::string error;
    int status = ReadInstallerStub(stub, &build, &error);
    if (status != ToolOk)
        return Fail(status, error + (status == ToolIoError ? " (the stub released with velkpack)" : ""));
    printf("installer version of the default stub: %s (%s)\n", StubInstallerVersion(build).c_str(),
           build.stubImage.machine == kPeMachineI386 ? "i386" : "x86-64");
    return ToolOk;
}

// encode and decode: opens IN and claims OUT.
int OpenOneToOne(char** argv, InputFile* input, OutputSet* outputs, std::string* error)
{
    SetOutOfMemorySubject(argv[0]);
    int status = OpenInputFile(argv[0], input, error);
    if (status == ToolOk)
        status = CheckInputSize(*input, kMaxInputSize, error);
    if (status == ToolOk)
        status = AddOutput(outputs, argv[1], error);
    return status;
}

// encode and decode: puts OUT in place (or removes what was written of it)
// and closes IN; the status the command ends with.
int FinishOneToOne(int status, InputFile* input, OutputSet* outputs, std::string* error)
{
    if (status == ToolOk)
        status = CommitOutputs(outputs, error);
    CloseInputFile(input);
    if (status != ToolOk) {
        DiscardOutputs(outputs);
        return Fail(status, *error);
    }
    StopProgress();
    return status;
}

int Encode(int argc, char** argv)
{
    if (argc != 2)
        return Usage(kEncodeUsage);
    InputFile input;
    OutputSet outputs = {};
    std::string error;
    int status = OpenOneToOne(argv, &input, &outputs, &error);
    if (status == ToolOk && input.size == 0) {
        error = std::string(argv[0]) + ": file is empty (a stream of length 0 is refused by the decoder)";
        status = ToolMalformed;
    }
    LzhufStreamInfo info;
    OutputTarget target = {&outputs, 0};
    if (status == ToolOk) {
        ProgressStage("encoding", argv[0], input.size);
        status = EncodeInput(&input, NULL, 0, PieceSink{AppendToOutput, &target}, &info, &error);
        if (status == ToolMalformed)
            error = std::string(argv[0]) + ": cannot be encoded";
    }
    status = FinishOneToOne(status, &input, &outputs, &error);
    if (status != ToolOk)
        return status;
    printf("%s: %llu bytes -> %llu bytes (%.1f%%)\n", argv[0], (unsigned long long)input.size,
           (unsigned long long)info.size, 100.0 * info.size / input.size);
    return ToolOk;
}

int Decode(int argc, char** argv)
{
    if (argc != 2)
        return Usage(kDecodeUsage);
    InputFile input;
    OutputSet outputs = {};
    std::string error;
    int status = OpenOneToOne(argv, &input, &outputs, &error);
    uint64_t written = 0;
    if (status == ToolOk) {
        FILE* in = OpenInputStream(&input);
        FILE* out = OpenOutputStream(&outputs, 0);
        if (!in || !out) {
            error = std::string(argv[0]) + ": cannot be decoded: " + strerror(errno);
            status = ToolIoError;
        } else {
            ProgressStage("decoding", argv[0], 0);
            SetDecodeProgress(DecodingProgress());
            status = DecodeStream(in, input.size, argv[0], out, argv[1], &written, &error);
            SetDecodeProgress(nullptr);
        }
        if (in)
            fclose(in);
        if (out && fclose(out) != 0 && status == ToolOk) {
            error = std::string(argv[1]) + ": write failed: " + strerror(errno);
            status = ToolIoError;
        }
    }
    status = FinishOneToOne(status, &input, &outputs, &error);
    if (status != ToolOk)
        return status;
    printf("%s: %llu bytes -> %llu bytes\n", argv[0], (unsigned long long)input.size, (unsigned long long)written);
    return ToolOk;
}

int Inspect(int argc, char** argv)
{
    if (argc != 1)
        return Usage(kInspectUsage);
    const std::string path = argv[0];
    SetOutOfMemorySubject(path);
    InputFile file;
    std::string error;
    int status = OpenInputFile(path, &file, &error);
    if (status != ToolOk)
        return Fail(status, error);
    FILE* stream = OpenInputStream(&file);
    if (!stream) {
        CloseInputFile(&file);
        return Fail(ToolIoError, path + ": cannot be read: " + strerror(errno));
    }
    std::string problem;
    status = InspectContainer(stream, stdout, &problem);
    fclose(stream);
    CloseInputFile(&file);
    if (status == ToolMalformed)
        return Fail(status, path + ": malformed container: " + problem);
    if (status != ToolOk)
        return Fail(status, path + ": " + problem);
    return ToolOk;
}

// Runs one command. The exception handler is the last line of defence: the
// commands themselves report every failure as a status, and running out of
// memory is handled where it happens (see PrepareFileSafety).
int RunCommand(int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(ToolIoError, std::string("internal error: ") + e.what());
    }
}

// Standard output is checked like any other output: a listing that could
// not be written is a failure.
int FinishOutput(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "velkpack: standard output: write error\n");
        return ToolIoError;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareFileSafety("velkpack");
    const char usage[] =
        "usage: velkpack COMMAND ARGS...\n"
        "  pack DIR -o PAYLOAD [--crc-header FILE]   build the payload container\n"
        "  build DIR [--stub STUB] -o SETUP [...]    write a finished (signed) installer\n"
        "  encode IN OUT                             compress one file into a stream\n"
        "  decode IN OUT                             decompress one stream\n"
        "  inspect FILE                              list the segments of a payload or installer\n"
        "  verify SETUP DIR [...]                    check that an installer is what DIR builds\n"
        "  --version                                 print the version and the default stub\n"
        "  --help, -h                                print this help\n"
        "Run 'velkpack COMMAND --help' for more.\n";
    if (argc < 2)
        return Usage(usage);
    std::string command = argv[1];
    int rest = argc - 2;
    char** args = argv + 2;
    struct Command {
        const char* name;
        const char* usage;
        int (*run)(int, char**);
    };
    const Command commands[] = {
        {"pack", kPackUsage, Pack},
        {"build", kBuildUsage, Build},
        {"encode", kEncodeUsage, Encode},
        {"decode", kDecodeUsage, Decode},
        {"inspect", kInspectUsage, Inspect},
        {"verify", kVerifyUsage, VerifyCommand},
        {"--version", kVersionUsage, Version},
    };
    for (const Command& c : commands) {
        if (command == c.name) {
            if (WantsHelp(rest, args)) {
                fputs(c.usage, stdout);
                return FinishOutput(ToolOk);
            }
            StartProgress("velkpack");
            return FinishOutput(RunCommand(c.run, rest, args));
        }
    }
    if (command == "--help" || command == "-h") {
        fputs(usage, stdout);
        return FinishOutput(ToolOk);
    }
    fprintf(stderr, "velkpack: unknown command '%s'\n", command.c_str());
    return Usage(usage);
}
