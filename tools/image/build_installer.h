// velkpack build: a finished installer from a prebuilt stub (any installer
// image this project builds, i686 or x86_64), the ten files and a licence.
//
// The stub's resources are rebuilt with the licence as raw data 3 and the
// payload container as raw data 4 (the licence's data directly before the
// payload's), the sections after the resources move to make room, the
// payload's CRC-32 goes into the image's CRC place and the checksum is set.
// The image is never held whole: the payload's streams lie in scratch
// files, the image is written in pieces (the stub's rewritten head, the new
// resources up to the payload's data, the payload, the stub's tail), its
// checksum summed over them, and the written file is proven by reading it
// back in pieces: it parses, its checksum matches, its resources 3 and 4
// read back, it carries the stub's application manifest that runs it as
// the invoker, a scan from offset 0 meets the first marker at the
// payload's start and finds exactly ten segments that decode back to the
// inputs, with the CRC that the CRC place holds.
#ifndef VELK_TOOLS_BUILD_INSTALLER_H
#define VELK_TOOLS_BUILD_INSTALLER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/container/pack.h"
#include "tools/image/licence.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_resources.h"

struct InstallerBuild {
    std::string stubPath;
    std::vector<uint8_t> stub;
    PeImage stubImage;
    std::vector<PeResource> stubResources;
    std::vector<uint8_t> licence;   // the stub's raw data 3 unless replaced
    LicenceConversion licenceConversion; // what was done to the licence file
    PackedPayload payload;          // opened by OpenPayloadInputs, built here
    // The finished installer, made by BuildInstallerImage, as pieces: the
    // layout's head, `resources` (the new resource section up to the
    // payload's data), the payload, zeros to the section's end, the
    // layout's tail.
    PeRewrite layout;
    std::vector<uint8_t> resources;
    uint64_t payloadAt = 0;         // where the payload's data lies
    uint64_t size = 0;              // the installer's size
};

// Reads the stub and checks that it is a Velk installer image: a PE file
// with the CRC place and raw data 3 and 4, one language each. The licence
// becomes the stub's. ToolOk; ToolIoError when it cannot be read;
// ToolMalformed ("STUB: not a Velk installer image: ...") otherwise.
int ReadInstallerStub(const std::string& path, InstallerBuild* build, std::string* error);

// The version of the installer a stub carries: the product version of its
// version resource ("5.81"), or "unknown" when it has none.
std::string StubInstallerVersion(const InstallerBuild& build);

// The same check for a stub already in build->stub; `path` names it in the
// messages.
int CheckInstallerStub(const std::string& path, InstallerBuild* build, std::string* error);

// Reads the licence file that replaces the stub's, converts it to the
// text the wizard shows (licence.h) and checks it.
int ReadLicence(const std::string& path, InstallerBuild* build, std::string* error);

// Builds the payload (steered away from checksums the image cannot hold)
// and the installer image's pieces, with the CRC place and the checksum
// set. ToolOk, or the failure.
int BuildInstallerImage(InstallerBuild* build, std::string* error);

// Writes the built installer to `sink`, piece by piece.
int WriteInstallerImage(const InstallerBuild& build, const PieceSink& sink, std::string* error);

// The proof of a written installer (also of a signed one), read from the
// start of `file`: ToolOk, ToolMalformed ("the installer fails its proof:
// ..."), or ToolIoError. `size` (may be null) gets the file's size.
int ProveInstallerImage(FILE* file, InstallerBuild* build, uint64_t* size, std::string* error);

#endif
