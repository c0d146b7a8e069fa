// velkpack inspect FILE: a payload or an installer, checked as the
// installer will read it. Exit status 0 means that the installer will
// install: its image is whole, the CRC it stores is the payload's, every
// segment decodes to its declared length, its licence shows, and its
// signature, when it has one, still covers the file. A failed check is one
// line naming it and what the installer would do, exit status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/cli/tables.h"
#include "tools/container/inspect.h"
#include "tools/image/inspect_installer.h"
#include "tools/image/licence.h"
#include "tools/image/pe_image.h"
#include "tools/system/console.h"
#include "tools/system/file_io.h"

namespace {

// Formats a 32-bit value as 0x and eight upper-case hex digits, so 255 becomes 0x000000FF; the
// buffer holds those ten characters and the terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The checks of an installer image, after the scan; the first failure in
// `failure`. ToolIoError on a read error.
int CheckInstaller(FILE* stream, uint64_t size, const ContainerScan& scan, std::string* failure)
{
    // Kept static and reset to a fresh value on every call, so nothing from an earlier call
    // remains in it.
    static InstallerInspection found;
    found = InstallerInspection();
    std::string problem;
    int status = InspectInstallerImage(stream, size, scan, &found, &problem);
    // A read error is returned as such; any other failed inspection becomes the failure text while
    // the function returns ToolOk, and the caller turns that into ToolMalformed.
    if (status == ToolIoError) {
        *failure = problem;
        return status;
    }
    if (status != ToolOk) {
        *failure = problem;
        return ToolOk;
    }
    PrintText(stdout, "installer: %llu bytes, %s\n", (unsigned long long)size, found.machine == kPeMachineI386 ? "i386" : "x86-64");
    PrintText(stdout, "stored CRC: %s\n", Hex(found.storedCrc).c_str());
    const ShownLicence shown = ShowLicence(found.licence);
    PrintText(stdout, "licence: %zu bytes, the wizard shows %zu; %s\n", found.licence.size(), shown.bytes,
           ShownLicenceText(shown).c_str());
    if (!found.isSigned)
        PrintText(stdout, "signature: none\n");
    else
        PrintText(stdout, "signature: signed by %s, digest %s, %s\n", found.signature.signer.c_str(),
               found.signature.digestName.c_str(),
               !found.digestChecked ? "not checked here"
               : found.intact       ? "intact (the file's digest is the one signed)"
                                    : "BROKEN (the file's digest differs from the one signed)");
    PrintExtractionTime(size);

    // The checks run in order and only the first failure is kept: the stored CRC against the
    // scanned payload's, then the licence, then a signature whose digest was checked and found
    // changed. A signature that could not be checked here is not a failure.
    std::string why;
    if (found.storedCrc != scan.crc)
        *failure = "the stored CRC " + Hex(found.storedCrc) + " differs from the payload's " + Hex(scan.crc) +
                   ": the installer would stop with message [10]";
    else if (!CheckLicence(found.licence, &why))
        *failure = "its licence (raw data 3) " + why;
    else if (found.isSigned && found.digestChecked && !found.intact)
        *failure = "its signature no longer covers the file (the file changed after signing): "
                   "Windows would call the signature invalid";
    return ToolOk;
}

} // namespace

int RunInspect(int argc, char** argv)
{
    std::string path;
    const CommandArguments spec = {"inspect", {}, {{"FILE", &path}}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("inspect", problem);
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
    // The first two bytes decide whether the file is treated as a program image or a bare payload;
    // the stream is rewound so the scan starts at offset 0. A file shorter than two bytes passes a
    // smaller count.
    uint8_t head[2] = {0, 0};
    const size_t headSize = fread(head, 1, sizeof head, stream);
    rewind(stream);
    const int isImage = LooksLikePeFile(head, headSize);

    static ContainerScan scan;
    const int container = ScanContainer(stream, &scan, &problem);
    std::string failure;
    if (container == ToolIoError) {
        status = ToolIoError;
        failure = problem;
    } else if (!scan.report.firstMarkerFound) {
        status = ToolMalformed;
        failure = isImage ? "a program without a Velk payload (no segment marker): as an installer it would stop "
                            "with message [2]"
                          : "not a Velk payload or installer";
    } else {
        PrintContainerTable(scan, stdout);
        // For an image the installer checks run even when the scan reported a problem; that
        // problem is reported later, only if nothing else failed first.
        if (isImage)
            status = CheckInstaller(stream, file.size, scan, &failure);
        else if (container != ToolOk)
            failure = "malformed container: " + problem;
        // Segments are decoded only when everything before passed and the scan was clean.
        if (status == ToolOk && failure.empty() && container == ToolOk) {
            status = DecodeContainerSegments(stream, scan, &problem);
            if (status == ToolOk)
                PrintText(stdout, "segments: each decodes to its declared length\n");
            else
                failure = problem + (status == ToolMalformed && isImage ? ": the installer would stop with message [5]" : "");
        }
        // A failure text with an OK status comes from CheckInstaller or the container problem, so
        // it becomes ToolMalformed.
        if (status == ToolOk && !failure.empty())
            status = ToolMalformed;
        if (isImage && container != ToolOk && failure.empty()) {
            failure = "malformed container: " + problem;
            status = ToolMalformed;
        }
    }
    fclose(stream);
    CloseInputFile(&file);
    if (status != ToolOk)
        return Fail(status, path + ": " + failure);
    return ToolOk;
}
