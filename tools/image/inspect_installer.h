// velkpack inspect's reading of an installer image around the payload
// that the scan found: the image whole (every section and the certificate
// table inside the file), the CRC stored in its CRC place, the licence of
// raw data 3, and its signature, whose digest is compared with the file's.
// The payload is not held: only the bytes before and after it are.
#ifndef VELK_TOOLS_INSPECT_INSTALLER_H
#define VELK_TOOLS_INSPECT_INSTALLER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/container/inspect.h"
#include "tools/image/signature_info.h"

struct InstallerInspection {
    uint16_t machine = 0;
    uint32_t storedCrc = 0;
    std::vector<uint8_t> licence;
    int isSigned = 0;
    SignatureInfo signature;
    int digestChecked = 0; // the signature's digest is one inspect computes (SHA-256)
    int intact = 0;        // and the file's digest equals it
};

// 1 when `head` (the file's first bytes) begins as a PE file does ("MZ").
int LooksLikePeFile(const uint8_t* head, size_t size);

// Reads the installer image in `stream`, of `fileSize` bytes, around the
// payload `scan` found. ToolOk; ToolMalformed with `problem` (one line:
// "the image is cut: ...", "not a Velk installer image: ...", a signature
// that cannot be read); ToolIoError on a read error.
int InspectInstallerImage(FILE* stream, uint64_t fileSize, const ContainerScan& scan, InstallerInspection* found,
                          std::string* problem);

#endif
