// velkpack build as a whole on hostile stubs. Whatever the bytes, the stub
// check must end without a fault; a stub it accepts is then built into an
// installer for a small fixed payload and written out, and must either be
// refused with a message, or fail the build's own proof (reading the
// written bytes back) only for what the stub brings, or come out as an
// image that passes the proof and is accepted as a stub again (the same
// check it started with), carrying the payload at its place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "payload/install_file_table.h"
#include "tests/fuzz/fuzz_streams.h"
#include "tools/system/file_io.h"
#include "tools/image/build_installer.h"

namespace {

char g_folder[] = "/tmp/installer_build_fuzz.XXXXXX";

void RemoveFolder()
{
    for (int k = 0; k < kInstallFileCount; k++)
        remove((std::string(g_folder) + "/" + InstallFileTable[k]).c_str());
    rmdir(g_folder);
}

// Ten small files, in a folder of their own for the whole run; the client
// a little longer, with bytes that begin the marker, so that the encoder's
// clean-segment repair has work.
void OpenPayload(PackedPayload* payload)
{
    if (!mkdtemp(g_folder))
        abort();
    atexit(RemoveFolder);
    for (int k = 0; k < kInstallFileCount; k++) {
        const std::string name = InstallFileTable[k];
        std::string text = k == 0 ? std::string("MZ client KW KWA K ") + std::string(200, 'x') : name + "\r\n";
        FILE* f = fopen((std::string(g_folder) + "/" + name).c_str(), "wb");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
            abort();
    }
    std::string error;
    if (OpenPayloadInputs(g_folder, payload, &error) != ToolOk)
        abort();
}

int AppendToVector(void* bytes, const uint8_t* data, size_t size, std::string*)
{
    static_cast<std::vector<uint8_t>*>(bytes)->insert(static_cast<std::vector<uint8_t>*>(bytes)->end(), data,
                                                      data + size);
    return ToolOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static InstallerBuild build;
    static int opened = (OpenPayload(&build.payload), 1);
    (void)opened;
    build.stub.assign(data, data + size);
    std::string error;
    int status = CheckInstallerStub("stub", &build, &error);
    if (status != ToolOk) {
        if (status != ToolMalformed || error.empty())
            abort(); // in memory, a stub is either a Velk image or refused
        return 0;
    }
    status = BuildInstallerImage(&build, &error);
    if (status != ToolOk) {
        if (error.empty())
            abort();
        return 0;
    }
    static std::vector<uint8_t> image;
    image.clear();
    if (WriteInstallerImage(build, PieceSink{AppendToVector, &image}, &error) != ToolOk || image.size() != build.size)
        abort();
    FILE* written = OpenMemoryInput(image.data(), image.size());
    if (!written)
        abort();
    uint64_t proven = 0;
    status = ProveInstallerImage(written, &build, &proven, &error);
    fclose(written);
    if (status != ToolOk) {
        // Only what the stub brings may fail the proof: no manifest that
        // runs it as the invoker, or a marker of its own before the payload.
        if (error.find("application manifest") == std::string::npos &&
            error.find("a segment marker stands at offset") == std::string::npos)
            abort(); // built, yet it fails the proof
        return 0;
    }
    if (proven != image.size())
        abort();
    static InstallerBuild again;
    again.stub = image;
    if (CheckInstallerStub("installer", &again, &error) != ToolOk)
        abort(); // an installer is a stub too
    return 0;
}
