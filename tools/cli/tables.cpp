/*
 * Prints the summaries that pack and build show on standard output. PrintPayloadTable gives a row
 * per packed file with its input size, compressed size and ratio, then a total row and the
 * payload's size and CRC. PrintExtractionTime gives the least time the installer needs to extract
 * an image, worked out from the fixed step size and timer tick in tables.h, and warns when that
 * time passes one minute.
 */
#include "tools/cli/tables.h"

#include <cstdio>
#include <string>

#include "tools/cli/messages.h"
#include "tools/system/console.h"
#include "tools/system/progress.h"

void PrintPayloadTable(const PackedPayload& payload)
{
    // The progress line is stopped before the first row, so the table's rows are not written onto
    // it.
    StopProgress();
    PrintText(stdout, "%-5s %-14s %10s %11s %7s\n", "index", "file", "size", "compressed", "ratio");
    uint64_t total = 0, packed = 0;
    for (int k = 0; k < kInstallFileCount; k++) {
        const PackedFile& file = payload.files[k];
        total += file.input.size;
        packed += file.stream.size;
        // The ratio is the compressed size over the input size, in percent: a 20000-byte file
        // packed to 5000 bytes prints 25.0%.
        PrintText(stdout, "%-5d %-14s %10llu %11llu %6.1f%%\n", k, file.name.c_str(), (unsigned long long)file.input.size,
               (unsigned long long)file.stream.size, 100.0 * file.stream.size / file.input.size);
    }
    PrintText(stdout, "%-5s %-14s %10llu %11llu %6.1f%%\n", "", "total", (unsigned long long)total,
           (unsigned long long)packed, 100.0 * packed / total);
    PrintText(stdout, "payload: %llu bytes, CRC-32 of the segments 0x%08X\n", (unsigned long long)payload.size,
           payload.crc);
}

uint64_t LeastExtractionMilliseconds(uint64_t imageBytes)
{
    // The division rounds up to whole steps. With 15001-byte steps, 30002 bytes take 2 steps (50
    // ms), and 30003 bytes take 3 steps (75 ms).
    const uint64_t steps = (imageBytes + kExtractionStepBytes - 1) / kExtractionStepBytes;
    return steps * kExtractionStepMilliseconds;
}

namespace {

// "23.125 s", "12 min 3.050 s".
std::string DurationText(uint64_t milliseconds)
{
    char text[64];
    // 723050 ms splits into 12 minutes and 3050 ms, which prints as "12 min 3.050 s". Below a
    // minute the minutes part is left out.
    const unsigned long long minutes = milliseconds / 60000, rest = milliseconds % 60000;
    if (minutes)
        snprintf(text, sizeof text, "%llu min %llu.%03llu s", minutes, rest / 1000, rest % 1000);
    else
        snprintf(text, sizeof text, "%llu.%03llu s", rest / 1000, rest % 1000);
    return text;
}

} // namespace

void PrintExtractionTime(uint64_t imageBytes)
{
    const uint64_t least = LeastExtractionMilliseconds(imageBytes);
    PrintText(stdout, "least extraction time: %s (%llu bytes in steps of %llu bytes, one each %llu ms)\n",
           DurationText(least).c_str(), (unsigned long long)imageBytes, (unsigned long long)kExtractionStepBytes,
           (unsigned long long)kExtractionStepMilliseconds);
    // 60000 ms is one minute. At 25 ms per 15001-byte step, that is any image of more than 2400
    // steps, that is more than 36002400 bytes.
    if (least > 60000)
        Warn("the installer takes at least " + DurationText(least) +
             " to extract its files, whatever the machine: it reads " + std::to_string(kExtractionStepBytes) +
             " bytes per " + std::to_string(kExtractionStepMilliseconds) + " ms");
}
