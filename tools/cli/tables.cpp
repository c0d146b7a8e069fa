#include "tools/cli/tables.h"

#include <cstdio>

#include "tools/system/progress.h"

void PrintPayloadTable(const PackedPayload& payload)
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
