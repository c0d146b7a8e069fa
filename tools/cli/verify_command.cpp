#include "tools/cli/verify_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/image/build_installer.h"
#include "tools/image/sign_installer.h"
#include "tools/image/verify_installer.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"
#include "tools/system/run_program.h"

const char kVerifyUsage[] =
    "usage: velkpack verify SETUP.exe DIR [--stub STUB.exe] [--licence FILE]\n"
    "Builds the installer from the ten files of DIR, the stub and the licence\n"
    "(as build does, with the same defaults) and compares it with SETUP.exe\n"
    "outside its signature (the PE checksum, the security directory entry and\n"
    "the certificate table). Says that SETUP.exe is what DIR builds, naming the\n"
    "signer and whether the signature verifies (checked with osslsigncode, or\n"
    "signtool on Windows), or names the first offset that differs and what lies\n"
    "there: header, resources, payload segment N and its file, or trailer.\n"
    "Exit status 0 only when it is the same and its signature, if any, verifies.\n";

namespace {

int VerifyFail(int status, const std::string& message)
{
    StopProgress();
    fprintf(stderr, "velkpack: %s\n", message.c_str());
    return status;
}

int VerifyUsage()
{
    fputs(kVerifyUsage, stderr);
    return ToolIoError;
}

} // namespace

int VerifyCommand(int argc, char** argv)
{
    std::string setup, dir, stub, licence;
    for (int i = 0; i < argc; i++) {
        std::string* value = NULL;
        if (strcmp(argv[i], "--stub") == 0)
            value = &stub;
        else if (strcmp(argv[i], "--licence") == 0)
            value = &licence;
        if (value) {
            if (i + 1 >= argc || !value->empty() || !argv[i + 1][0])
                return VerifyUsage();
            *value = argv[++i];
        } else if (argv[i][0] == '-' || !dir.empty()) {
            return VerifyUsage();
        } else {
            (setup.empty() ? setup : dir) = argv[i];
        }
    }
    if (dir.empty())
        return VerifyUsage();
    const int defaultStub = stub.empty();
    if (defaultStub)
        stub = ReleasedStubPath();

    static InstallerBuild build;
    std::string error;
    InputFile file;
    SetOutOfMemorySubject(setup);
    int status = OpenInputFile(setup, &file, &error);
    if (status == ToolOk) {
        SetOutOfMemorySubject(stub);
        status = ReadInstallerStub(stub, &build, &error);
        if (status == ToolIoError && defaultStub)
            error += " (the stub released with velkpack; name one with --stub)";
    }
    SetOutOfMemorySubject(dir);
    if (status == ToolOk && !licence.empty())
        status = ReadLicence(licence, &build, &error);
    if (status == ToolOk)
        status = OpenPayloadInputs(dir, &build.payload, &error);
    if (status == ToolOk)
        status = BuildInstallerImage(&build, &error);
    ImageComparison comparison = {};
    if (status == ToolOk) {
        FILE* stream = OpenInputStream(&file);
        if (!stream) {
            error = setup + ": cannot be read: " + strerror(errno);
            status = ToolIoError;
        } else {
            status = CompareWithBuilt(build, stream, file.size, &comparison, &error);
            if (status != ToolOk)
                error = setup + ": " + error;
            fclose(stream);
        }
    }
    CloseInputFile(&file);
    ClosePayload(&build.payload);
    if (status != ToolOk)
        return VerifyFail(status, error);
    const std::string builds = dir + " builds with " + stub + (licence.empty() ? "" : " and " + licence);
    if (!comparison.same)
        return VerifyFail(ToolMalformed, setup + " is not what " + builds + ": it differs at " +
                                             DifferenceText(comparison));
    StopProgress();
    if (!comparison.isSigned) {
        printf("%s is what %s; it is not signed\n", setup.c_str(), builds.c_str());
        return ToolOk;
    }
    Signer verifier;
    if (FindSigner(std::string(), &verifier, &error) != ToolOk)
        return VerifyFail(ToolIoError, setup + " is what " + builds + ", but its signature cannot be checked: " + error);
    WorkFolder work;
    if (work.Create(&error) != ToolOk)
        return VerifyFail(ToolIoError, error);
    SignatureReport report;
    VerifySignature(verifier, &work, WholePath(setup), &report);
    const std::string signer = report.signer.empty() ? "an unnamed signer" : report.signer;
    if (!report.verifies)
        return VerifyFail(ToolMalformed, setup + " is what " + builds + ", signed by " + signer +
                                             ", but the signature does not verify: " + report.problem);
    printf("%s is what %s, signed by %s; the signature verifies\n", setup.c_str(), builds.c_str(), signer.c_str());
    return ToolOk;
}
