/*
 * Reads a container the way the installer's checksum scan does, and judges whether it is well
 * formed. ScanContainer scans the stream from its current position, works out where the payload
 * starts and ends, and names the first structural fault. PrintContainerTable lists what the scan
 * saw, and InspectContainer runs the two in turn. DecodeContainerSegments uses a successful scan's
 * segment offsets and sizes to decode each segment into the null device, checking that each gives
 * its declared length.
 */
#include "tools/container/inspect.h"

#include "payload/install_file_table.h"
#include "payload/lzhuf_decoder.h"
#include "payload/marker_matcher.h"
#include "tools/system/null_output.h"
#include "tools/container/pack.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

int ScanContainer(FILE* stream, ContainerScan* scan, std::string* problem)
{
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    PayloadScanReport& report = scan->report;
    scan->crc = ScanPayloadStream(stream, marker, &report);
    // A segment's recorded offset lies just past its marker, so the payload starts one marker
    // length before segment 0's offset.
    scan->payloadAt = report.firstMarkerFound ? report.segmentOffset[0] - kMarkerLength : 0;
    scan->payloadEnd = 0;
    problem->clear();
    if (report.readError) {
        *problem = "read error";
        return ToolIoError;
    }
    if (!report.firstMarkerFound)
        *problem = "no segment marker found";
    else if (!report.finalPairFound)
        *problem = "the final pair of markers is missing";
    else if (report.segmentCount != kInstallFileCount)
        *problem = std::to_string(report.segmentCount) + " segments instead of " + std::to_string(kInstallFileCount);
    // This runs only when the count checks passed, so all ten sizes are real, and the first
    // segment too short for its length header is the one named.
    for (int k = 0; problem->empty() && k < kInstallFileCount; k++)
        if (report.segmentSize[k] < 4)
            *problem = "segment " + std::to_string(k) + " is shorter than its length header";
    if (problem->empty()) {
        const int last = kInstallFileCount - 1;
        // The end is the last segment's end plus the final pair of markers and the CR LF. With the
        // last segment at 1000, 200 bytes long, and markers of length L, the end is 1200 + 2L + 2.
        scan->payloadEnd = report.segmentOffset[last] + static_cast<uint64_t>(report.segmentSize[last]) +
                           2 * kMarkerLength + 2;
    }
    return problem->empty() ? ToolOk : ToolMalformed;
}

void PrintContainerTable(const ContainerScan& scan, FILE* listing)
{
    const PayloadScanReport& report = scan.report;
    fprintf(listing, "%-5s %-14s %10s %11s\n", "index", "file", "compressed", "declared");
    // At most kReportedSegments rows are listed; any segments beyond that are only counted.
    int listed = report.segmentCount < kReportedSegments ? report.segmentCount : kReportedSegments;
    for (int k = 0; k < listed; k++) {
        const char* name = InstallFileName(k);
        const uint8_t* h = report.segmentHead[k];
        if (report.segmentSize[k] >= 4)
            fprintf(listing, "%-5d %-14s %10u %11u\n", k, name ? name : "(no file)", report.segmentSize[k],
                    h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24);
        else
            fprintf(listing, "%-5d %-14s %10u %11s\n", k, name ? name : "(no file)", report.segmentSize[k],
                    "(short)");
    }
    if (report.segmentCount > listed)
        fprintf(listing, "... %d more segments\n", report.segmentCount - listed);
    fprintf(listing, "CRC-32 of the covered bytes: 0x%08X\n", scan.crc);
    fprintf(listing, "final pair of markers: %s\n", report.finalPairFound ? "found" : "not found");
}

int InspectContainer(FILE* stream, FILE* listing, std::string* problem)
{
    // The scan report is kept in static storage, outside the stack frame.
    static ContainerScan scan;
    const int status = ScanContainer(stream, &scan, problem);
    // A malformed container still gets its table, so the listing shows what was found. Only a read
    // error skips the table.
    if (status != ToolIoError)
        PrintContainerTable(scan, listing);
    return status;
}

int DecodeContainerSegments(FILE* stream, const ContainerScan& scan, std::string* problem)
{
    FILE* nowhere = OpenNullOutput();
    if (!nowhere) {
        *problem = "cannot open the null device to decode into";
        return ToolIoError;
    }
    int status = ToolOk;
    for (int k = 0; status == ToolOk && k < kInstallFileCount; k++) {
        const std::string name = "segment " + std::to_string(k) + " (" + InstallFileName(k) + ")";
        // Each segment is decoded from its own recorded offset, so the position the scan left does
        // not matter. The offsets are only meaningful after ScanContainer returned ToolOk.
        if (fseek(stream, scan.report.segmentOffset[k], SEEK_SET) != 0) {
            *problem = name + ": read error";
            status = ToolIoError;
            break;
        }
        ProgressStage("decoding", InstallFileName(k), 0);
        // Decode progress is installed for each segment and cleared after it, so it is never left
        // set once the loop ends.
        SetDecodeProgress(DecodingProgress());
        uint64_t written = 0;
        // The decoded bytes are thrown away. What matters is DecodeStream's checks for an empty,
        // truncated or overlong stream.
        status = DecodeStream(stream, scan.report.segmentSize[k], name, nowhere, "the null device", &written, problem);
        SetDecodeProgress(nullptr);
    }
    fclose(nowhere);
    return status;
}
