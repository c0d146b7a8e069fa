// The cost of velkpack build next to velkpack pack on one payload folder:
// pack (encode the ten files, write the container and prove it by reading
// it back and decoding it) and build (encode, rewrite the stub's PE, write
// the installer and prove it, decoding the segments from the written
// image). The output goes to scratch files. Prints figures; never fails.
//
//   build_bench STUB.exe PAYLOAD_DIR
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/image/build_installer.h"
#include "tools/system/file_io.h"
#include "tools/container/pack.h"

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int WriteToScratch(void* file, const uint8_t* data, size_t size, std::string*)
{
    return fwrite(data, 1, size, static_cast<FILE*>(file)) == size ? ToolOk : ToolIoError;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: build_bench STUB.exe PAYLOAD_DIR\n");
        return 0;
    }
    static InstallerBuild build;
    std::string error;
    if (ReadInstallerStub(argv[1], &build, &error) != ToolOk || OpenPayloadInputs(argv[2], &build.payload, &error) != ToolOk) {
        printf("build_bench: %s\n", error.c_str());
        return 0;
    }
    uint64_t inputBytes = 0;
    for (const PackedFile& file : build.payload.files)
        inputBytes += file.input.size;

    // Each written whole into a scratch file and proven from it, as
    // velkpack does with its output.
    const int runs = 3;
    double bestEncode = 1e9, bestPack = 1e9, bestBuild = 1e9;
    uint64_t payloadSize = 0, imageSize = 0;
    for (int run = 0; run < runs; run++) {
        FILE* payload = OpenScratchStream();
        FILE* image = OpenScratchStream();
        double t0 = Now();
        int ok = payload && image && BuildPayload(&build.payload, &error) == ToolOk;
        double t1 = Now();
        ok = ok && WritePayload(build.payload, PieceSink{WriteToScratch, payload}, &error) == ToolOk &&
             fflush(payload) == 0 && ProvePayload(payload, &build.payload, &error) == ToolOk;
        double t2 = Now();
        payloadSize = build.payload.size;
        double t3 = Now();
        ok = ok && BuildInstallerImage(&build, &error) == ToolOk &&
             WriteInstallerImage(build, PieceSink{WriteToScratch, image}, &error) == ToolOk && fflush(image) == 0 &&
             ProveInstallerImage(image, &build, &imageSize, &error) == ToolOk;
        double t4 = Now();
        if (payload)
            fclose(payload);
        if (image)
            fclose(image);
        if (!ok) {
            printf("build_bench: %s\n", error.c_str());
            return 0;
        }
        if (t1 - t0 < bestEncode)
            bestEncode = t1 - t0;
        if (t2 - t0 < bestPack)
            bestPack = t2 - t0;
        if (t4 - t3 < bestBuild)
            bestBuild = t4 - t3;
    }
    printf("payload: %llu bytes in, %llu bytes packed; installer %llu bytes (best of %d)\n",
           static_cast<unsigned long long>(inputBytes), static_cast<unsigned long long>(payloadSize),
           static_cast<unsigned long long>(imageSize), runs);
    printf("encode:                        %8.1f ms\n", bestEncode * 1000);
    printf("pack  (encode + write + proof): %7.1f ms\n", bestPack * 1000);
    printf("build (encode + PE + proof):   %8.1f ms\n", bestBuild * 1000);
    printf("build beyond encoding:         %8.1f ms (%.0f%% of encoding)\n", (bestBuild - bestEncode) * 1000,
           100.0 * (bestBuild - bestEncode) / bestEncode);
    printf("build / pack:                  %8.2f\n", bestBuild / bestPack);
    ClosePayload(&build.payload);
    return 0;
}
