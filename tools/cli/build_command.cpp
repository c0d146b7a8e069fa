// velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]
//                [--sign KEY ... | --sign-command COMMAND]: the finished
// installer, proven by reading it back, signed when asked.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/cli/tables.h"
#include "tools/cli/written_output.h"
#include "tools/container/input_folder.h"
#include "tools/image/build_installer.h"
#include "tools/image/sign_installer.h"
#include "tools/system/console.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

namespace {

int WriteBuiltInstaller(void* build, const PieceSink& sink, std::string* error)
{
    return WriteInstallerImage(*static_cast<const InstallerBuild*>(build), sink, error);
}

// What is wrong with the signing options as given, in one line; empty
// when they fit together.
std::string SignOptionsProblem(const SignOptions& sign)
{
    const struct {
        const char* name;
        const std::string& value;
    } keyOptions[] = {{"--password-file", sign.passwordFile},
                      {"--timestamp", sign.timestampUrl},
                      {"--cert", sign.chain},
                      {"--pkcs11-module", sign.module}};
    if (!sign.certificate.empty() && !sign.command.empty())
        return "'--sign' and '--sign-command' are two ways to sign: give one";
    if (sign.certificate.empty() && sign.command.empty() && !sign.tool.empty())
        return "'--sign-tool' is for signing and needs '--sign KEY' or '--sign-command'";
    for (const auto& option : keyOptions) {
        if (option.value.empty())
            continue;
        const std::string name = "'" + std::string(option.name) + "'";
        if (sign.certificate.empty())
            return name + " is for signing with a key and needs '--sign KEY'";
        if (&option.value == &sign.chain || &option.value == &sign.module)
            if (KeyKindOf(sign.certificate) != KeyInToken)
                return name + " is for a key in a token and needs '--sign pkcs11:...'";
    }
    return std::string();
}

} // namespace

int RunBuild(int argc, char** argv)
{
    std::string dir, stub, output, licence;
    SignOptions sign;
    const CommandArguments spec = {"build",
                                   {{"--stub", &stub},
                                    {"-o", &output},
                                    {"--licence", &licence},
                                    {"--sign", &sign.certificate},
                                    {"--password-file", &sign.passwordFile},
                                    {"--timestamp", &sign.timestampUrl},
                                    {"--cert", &sign.chain},
                                    {"--pkcs11-module", &sign.module},
                                    {"--sign-command", &sign.command},
                                    {"--sign-tool", &sign.tool}},
                                   {{"DIR", &dir}}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("build", problem);
    if (output.empty())
        return UsageError("build", "missing '-o SETUP.exe'");
    problem = SignOptionsProblem(sign);
    if (!problem.empty())
        return UsageError("build", problem);
    const int defaultStub = stub.empty();
    if (defaultStub)
        stub = ReleasedStubPath();

    SetOutOfMemorySubject(dir);
    static InstallerBuild build;
    std::string error;
    // Every input is checked before the first file is encoded. The input
    // folder first, as a whole (before the output's temporary, which may
    // lie in it, is made); then the output is checked, and its temporary
    // made, and every input opened afterwards is checked against it too.
    // The stub and the licence are read whole here; the stub's own licence
    // is checked before the payload is built. Then signing: the key's
    // files and the password file are read by the signer, but they are
    // this call's inputs all the same, opened once here under the same
    // rules; the signing program is found, and the key tried on the stub,
    // so that a refused PIN is told in a second, not after the packing.
    OutputSet outputs = {};
    std::vector<std::string> notInstalled;
    int status = CheckInputFolder(dir, &notInstalled, &error);
    if (status == ToolOk && !notInstalled.empty())
        Warn("not installed: " + JoinNames(notInstalled));
    if (status == ToolOk)
        status = AddOutput(&outputs, output, &error);
    if (status == ToolOk) {
        SetOutOfMemorySubject(stub);
        status = ReadInstallerStub(stub, &build, &error);
        SetOutOfMemorySubject(dir);
        if (status == ToolIoError && defaultStub)
            error += " (the stub released with velkpack; name one with --stub)";
    }
    if (status == ToolOk && !licence.empty())
        status = ReadLicence(licence, &build, &error);
    std::string keyFile = KeyKindOf(sign.certificate) == KeyInPkcs12File ? sign.certificate : "";
    for (const std::string* path : {&keyFile, &sign.chain, &sign.passwordFile}) {
        InputFile file;
        if (status == ToolOk && !path->empty() && (status = OpenInputFile(*path, &file, &error)) == ToolOk)
            CloseInputFile(&file);
    }
    const int signing = !sign.certificate.empty() || !sign.command.empty();
    Signer signer;
    if (status == ToolOk && signing)
        status = CheckSignOptions(sign, &signer, &error);
    if (status == ToolOk && !sign.certificate.empty())
        status = TrySigning(sign, signer, build.stub, &error);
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
    PrintPayloadTable(build.payload);
    PrintText(stdout, "installer: %s, %llu bytes (%s stub %s%s)\n", output.c_str(), (unsigned long long)size,
           build.stubImage.machine == kPeMachineI386 ? "i386" : "x86-64", stub.c_str(),
           defaultStub ? ", the default" : "");
    PrintText(stdout, "licence: %s, %zu bytes%s; %s\n", licence.empty() ? "the stub's" : licence.c_str(), build.licence.size(),
           LicenceConversionText(build.licenceConversion).c_str(), ShownLicenceText(ShowLicence(build.licence)).c_str());
    if (!sign.command.empty())
        PrintText(stdout, "signed by the signing command as %s; the signature verifies (checked by %s)\n",
                  report.signer.empty() ? "an unnamed signer" : report.signer.c_str(), signer.program.c_str());
    if (!sign.certificate.empty())
        PrintText(stdout, "signed with %s by %s%s; the signature verifies\n", sign.certificate.c_str(), signer.program.c_str(),
               sign.timestampUrl.empty() ? "" : (", time stamp from " + sign.timestampUrl).c_str());
    PrintExtractionTime(size);
    return ToolOk;
}
