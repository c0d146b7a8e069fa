// The tables that pack, build and inspect print on standard output.
#ifndef VELK_TOOLS_CLI_TABLES_H
#define VELK_TOOLS_CLI_TABLES_H

#include <cstdint>

#include "tools/container/pack.h"

// The ten files, their sizes and compressed sizes, and the payload's size
// and CRC-32.
void PrintPayloadTable(const PackedPayload& payload);

// The installer extracts its image in steps of kExtractionStepBytes bytes,
// one step per timer tick of kExtractionStepMilliseconds: the least time
// an image of `imageBytes` takes to extract, in milliseconds.
const uint64_t kExtractionStepBytes = 15001;
const uint64_t kExtractionStepMilliseconds = 25;
uint64_t LeastExtractionMilliseconds(uint64_t imageBytes);

// Prints "least extraction time: ..." for an image of `imageBytes`, and a
// warning line on standard error when it passes a minute.
void PrintExtractionTime(uint64_t imageBytes);

#endif
