// velkpack inspect's reading of a container: the checksum scan over a
// payload or a built installer, its segments listed, the judgement whether
// it is a well-formed container of ten segments, and the check that every
// segment decodes to its declared length.
#ifndef VELK_TOOLS_INSPECT_H
#define VELK_TOOLS_INSPECT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "payload/payload_scan.h"

// What the installer's checksum scan saw.
struct ContainerScan {
    PayloadScanReport report;
    uint32_t crc;        // CRC-32 of the covered bytes
    uint64_t payloadAt;  // the first marker's offset (when found)
    uint64_t payloadEnd; // after the final pair and its CR LF (when found)
};

// Scans `stream` from its position as the installer's checksum scan does.
// ToolOk for a well-formed container; ToolMalformed with `problem` saying
// why; ToolIoError on a read error.
int ScanContainer(FILE* stream, ContainerScan* scan, std::string* problem);

// Prints the segment table, the CRC-32 and the final pair to `listing`.
void PrintContainerTable(const ContainerScan& scan, FILE* listing);

// ScanContainer, then PrintContainerTable (unless the stream could not be
// read).
int InspectContainer(FILE* stream, FILE* listing, std::string* problem);

// Decodes every segment of a well-formed container that `scan` found in
// `stream`, to nowhere, and checks that it gives its declared length.
// ToolOk; ToolMalformed with `problem` naming the segment and the fault;
// ToolIoError on a read error.
int DecodeContainerSegments(FILE* stream, const ContainerScan& scan, std::string* problem);

#endif
