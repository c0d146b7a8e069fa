// A full engine run on a realistic image (about 1.1 MB, a client of about
// 1.6 MB): the time spent in the extraction steps themselves, without the
// wizard's 25 ms pauses, next to the time of decoding the same ten streams
// alone, and the peak memory. Prints figures; never fails.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "install/clean_up.h"
#include "install/extraction.h"
#include "install/install_state.h"
#include "install/payload_check.h"
#include "payload/lzhuf_decoder.h"
#include "tests/test_files.h"
#include "tests/win/host_window.h"
#include "tests/win/installer_image.h"
#include "ui/progress_display.h"

namespace {

// Reads the counter frequency on every call and divides the tick difference by it, so the result
// is in seconds.
double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

} // namespace

int main()
{
    // An empty payload ends the benchmark with a message and exit code 0, like every other outcome
    // here.
    std::string payload = OwnPayload();
    if (payload.empty()) {
        printf("engine_bench: the program carries no payload\n");
        return 0;
    }
    // The image as the installer carries it: code and resources around it.
    std::string image = std::string(60000, 'c') + "***\r\n" + payload + std::string(20000, 'r');
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    std::string imagePath = std::string(cwd) + "\\bench-image.bin";
    FILE* f = fopen(imagePath.c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);

    // A host window stands in for the wizard, so message boxes and status text have an owner
    // window.
    gInstall.wizard = CreateHostWindow();
    ConnectDecoderToFileBar();
    std::string dir = std::string(cwd) + "\\bench-install";
    lstrcpynA(gInstall.installDir, dir.c_str(), kPathSize);
    gInstall.backupFlag = gInstall.keepSettingsFlag = 0;

    const int runs = 3;
    double bestSteps = 1e9, bestCheck = 1e9;
    int steps = 0;
    for (int run = 0; run < runs; run++) {
        // Every run starts from reset state; the clean-up at the end of the previous run has
        // already closed the streams that the reset only clears.
        ResetInstallState();
        // The directory is created again on each run, because the previous run's clean-up removed
        // it.
        CreateInstallDirectory();
        SetInstallerImageForTests(imagePath.c_str());
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        // The integrity check is timed on its own; once it passes, the installer stream is open
        // for the steps.
        if (!CheckPayload()) {
            printf("engine_bench: the image does not pass its check\n");
            return 0;
        }
        QueryPerformanceCounter(&t1);
        // Only the time inside ExtractStep is added up; the message dispatch between steps is left
        // out.
        double inSteps = 0;
        int result;
        steps = 0;
        do {
            LARGE_INTEGER s0, s1;
            QueryPerformanceCounter(&s0);
            result = ExtractStep();
            QueryPerformanceCounter(&s1);
            inSteps += Seconds(s0, s1);
            steps++;
            MSG msg;
            // Drains pending messages between steps, as the wizard's loop would.
            while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        } while (result == MoreWork);
        QueryPerformanceCounter(&t2);
        if (Seconds(t0, t1) < bestCheck)
            bestCheck = Seconds(t0, t1);
        if (inSteps < bestSteps)
            bestSteps = inSteps;
        // Forces the directory's removal in the clean-up even if it existed before this run, so
        // each run starts from the same empty state.
        gInstall.createdDirFlag = 1;
        CleanUpInstallation();
    }

    // The same ten streams decoded alone, from temporary files to a file.
    double bestDecode = 1e9;
    uint64_t decoded = 0;
    char marker[kMarkerBufferSize];
    // The `+ 4` steps below skip the marker, which is treated as four bytes long.
    AssembleMarker(marker);
    for (int run = 0; run < runs; run++) {
        double total = 0;
        decoded = 0;
        // The first segment begins right after the first marker, and each later one after the
        // marker that ended the one before.
        size_t at = payload.find(marker) + 4;
        for (int k = 0; k < kInstallFileCount; k++) {
            size_t next = payload.find(marker, at);
            // Each segment is written to a file and reopened outside the timed span, so that only
            // DecodeSegment reading from a FILE is measured.
            FILE* in = fopen("bench-stream.tmp", "wb");
            fwrite(payload.data() + at, 1, next - at, in);
            fclose(in);
            in = fopen("bench-stream.tmp", "rb");
            FILE* out = fopen("bench-out.tmp", "wb");
            LARGE_INTEGER s0, s1;
            QueryPerformanceCounter(&s0);
            DecodeSegment(in, out);
            QueryPerformanceCounter(&s1);
            // Read before the close, the output position is the number of bytes decoded; the count
            // from the last run is the one printed.
            decoded += ftell(out);
            fclose(out);
            fclose(in);
            total += Seconds(s0, s1);
            at = next + 4;
        }
        if (total < bestDecode)
            bestDecode = total;
    }
    DeleteFileA("bench-stream.tmp");
    DeleteFileA("bench-out.tmp");
    DeleteFileA(imagePath.c_str());

    // The peak covers the whole process, both the engine runs and the decode-only runs.
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);

    printf("image: %zu bytes, payload %zu bytes, %llu bytes installed\n", image.size(), payload.size(),
           (unsigned long long)decoded);
    printf("integrity check (scan + open):  %8.1f ms\n", bestCheck * 1000);
    printf("extraction steps: %d steps,     %8.1f ms in the steps (best of %d)\n", steps,
           bestSteps * 1000, runs);
    printf("decoding the ten streams alone: %8.1f ms\n", bestDecode * 1000);
    printf("steps / decode alone:           %8.2f\n", bestSteps / bestDecode);
    // An estimate of one 25 ms pause per step, not a measurement.
    printf("wizard pauses (steps x 25 ms):  %8.1f ms, not included above\n", steps * 25.0);
    printf("peak working set:               %8.1f MB\n", memory.PeakWorkingSetSize / 1048576.0);
    return 0;
}
