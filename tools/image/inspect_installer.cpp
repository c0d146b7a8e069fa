/*
 * Reads an installer image without holding its payload. The bytes before and after the payload go
 * into one buffer, which the PE parser sees as a file of the full size with a hole where the
 * payload lies. The image, its resources, raw data 3 and 4, the CRC place and the certificate
 * table are then checked in that order, and each failure becomes one ToolMalformed line. For a
 * SHA-256 signature, the Authenticode digest is recomputed by streaming the file itself, payload
 * included, and compared with the signed one.
 */
#include "tools/image/inspect_installer.h"

#include <cstring>

#include "payload/crc_place.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_resources.h"
#include "tools/image/sha256.h"
#include "tools/system/file_io.h"

namespace {

// Larger stretches before or after the payload are no installer this
// project builds.
const uint64_t kMaxHeld = 256ULL << 20;

// Reads `size` bytes at `offset` onto the end of `held`. 0 on a read error.
int ReadAt(FILE* stream, uint64_t offset, uint64_t size, std::vector<uint8_t>* held)
{
    if (fseek(stream, static_cast<long>(offset), SEEK_SET) != 0)
        return 0;
    uint8_t piece[1 << 16];
    while (size > 0) {
        const size_t want = size < sizeof piece ? static_cast<size_t>(size) : sizeof piece;
        const size_t got = fread(piece, 1, want, stream);
        // Whatever a short read returned is still appended before failing; the caller treats 0 as
        // a read error and does not use the buffer.
        held->insert(held->end(), piece, piece + got);
        if (got < want)
            return 0;
        size -= got;
    }
    return 1;
}

// Feeds the file's bytes in [from, to) to `hash`. 0 on a read error.
int HashRange(FILE* stream, uint64_t from, uint64_t to, Sha256* hash)
{
    // An empty or reversed range adds nothing and counts as success.
    if (to <= from)
        return 1;
    if (fseek(stream, static_cast<long>(from), SEEK_SET) != 0)
        return 0;
    uint8_t piece[1 << 16];
    for (uint64_t left = to - from; left > 0;) {
        const size_t want = left < sizeof piece ? static_cast<size_t>(left) : sizeof piece;
        if (fread(piece, 1, want, stream) != want)
            return 0;
        AddSha256(hash, piece, want);
        left -= want;
    }
    return 1;
}

int Malformed(std::string* problem, const std::string& why)
{
    *problem = why;
    return ToolMalformed;
}

} // namespace

int LooksLikePeFile(const uint8_t* head, size_t size)
{
    return size >= 2 && head[0] == 'M' && head[1] == 'Z';
}

int InspectInstallerImage(FILE* stream, uint64_t fileSize, const ContainerScan& scan, InstallerInspection* found,
                          std::string* problem)
{
    // The bytes before the payload and after it; a container that is not
    // whole leaves out everything from its start.
    const uint64_t gapAt = scan.payloadAt;
    // A payload end of 0, or one past the file, means the container is not whole: the hole then
    // runs to the file's end and nothing after it is held.
    const uint64_t gapEnd = scan.payloadEnd && scan.payloadEnd <= fileSize ? scan.payloadEnd : fileSize;
    // Both stretches are capped at kMaxHeld (268435456 bytes) because each is held in memory
    // whole.
    if (gapAt > kMaxHeld || fileSize - gapEnd > kMaxHeld)
        return Malformed(problem, "not a Velk installer image: more than 256 MiB lie around its payload");
    std::vector<uint8_t> held;
    // held is the head [0, gapAt) followed directly by the tail [gapEnd, fileSize); the view below
    // maps file offsets back onto it around the hole.
    if (!ReadAt(stream, 0, gapAt, &held) || !ReadAt(stream, gapEnd, fileSize - gapEnd, &held)) {
        *problem = "read error";
        return ToolIoError;
    }
    const PeFileView view = {held.data(), fileSize, gapAt, gapEnd - gapAt};
    PeImage image;
    std::string why;
    if (ParsePeImage(view, &image, &why) != ToolOk) {
        // substr(11) drops the "truncated:" prefix and the space after it, keeping only the
        // parser's description of what is cut.
        if (why.compare(0, 10, "truncated:") == 0)
            return Malformed(problem, "the image is cut (" + why.substr(11) +
                                          ", the file is " + std::to_string(fileSize) +
                                          " bytes): Windows would not start it");
        return Malformed(problem, "not a Velk installer image: " + why);
    }
    found->machine = image.machine;
    std::vector<PeResource> resources;
    if (ReadPeResources(view, image, &resources, &why) != ToolOk)
        return Malformed(problem, "its resources do not read: " + why);
    const std::vector<const PeResource*> payload = FindPeResources(resources, kPeResourceRcData, 4);
    const std::vector<const PeResource*> licence = FindPeResources(resources, kPeResourceRcData, 3);
    // There must be exactly one raw data 4, and its held-out size must equal the hole, so that the
    // payload the scan found is that resource's data.
    if (payload.size() != 1 || payload[0]->heldOutSize != gapEnd - gapAt)
        return Malformed(problem, "raw data 4 is not the payload that the installer's scan finds");
    if (licence.size() != 1)
        return Malformed(problem, "not a Velk installer image: no raw data resource 3 (the licence)");
    found->licence = licence[0]->data;
    const int place = FindPeSection(image, VELK_CRC_SECTION_NAME);
    const uint8_t* crc = place < 0 ? NULL : PeViewBytes(view, image.sections[place].rawPointer, kCrcPlaceSize);
    if (!crc)
        return Malformed(problem, "not a Velk installer image: no CRC place (section " VELK_CRC_SECTION_NAME ")");
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The last byte is widened first so that
    // shifting a byte of 0x80 or above by 24 does not overflow int.
    found->storedCrc = crc[0] | crc[1] << 8 | crc[2] << 16 | static_cast<uint32_t>(crc[3]) << 24;

    // The signature: its certificate table lies after the payload.
    const PeDirectory table =
        image.directoryCount > PeSecurityDirectory ? image.directories[PeSecurityDirectory] : PeDirectory{0, 0};
    // A security directory of size 0 means the file is unsigned, and inspection ends there with
    // ToolOk.
    found->isSigned = table.size != 0;
    if (!found->isSigned)
        return ToolOk;
    // The security entry's first field is a file offset, not an RVA, so it is looked up directly
    // in the view; null is reported as overlapping the payload.
    const uint8_t* bytes = PeViewBytes(view, table.rva, table.size);
    if (!bytes)
        return Malformed(problem, "its certificate table overlaps its payload");
    if (!ReadSignatureInfo(std::vector<uint8_t>(bytes, bytes + table.size), &found->signature, &why))
        return Malformed(problem, "its signature cannot be read: " + why);
    // Other digest algorithms are left unchecked: digestChecked stays 0 and intact is not set.
    if (found->signature.digestName != "SHA-256")
        return ToolOk;
    // The Authenticode digest: the file up to its certificate table, less
    // the checksum field and the certificate table's directory entry.
    const uint64_t checksumAt = image.optionalHeaderOffset + 64;
    // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one, at
    // 8 bytes per entry, so the security entry (index 4) sits at 128 or 144.
    const uint64_t entryAt = image.optionalHeaderOffset + (image.is64 ? 112 : 96) + 8 * PeSecurityDirectory;
    Sha256 hash;
    StartSha256(&hash);
    // These ranges are read from the stream rather than from held, because the digest covers the
    // payload too; the checksum's 4 bytes and the entry's 8 bytes are skipped.
    if (!HashRange(stream, 0, checksumAt, &hash) || !HashRange(stream, checksumAt + 4, entryAt, &hash) ||
        !HashRange(stream, entryAt + 8, table.rva, &hash)) {
        *problem = "read error";
        return ToolIoError;
    }
    uint8_t digest[32];
    FinishSha256(&hash, digest);
    found->digestChecked = 1;
    // A signed digest that is not 32 bytes long counts as not intact.
    found->intact = found->signature.digest.size() == 32 && memcmp(digest, found->signature.digest.data(), 32) == 0;
    return ToolOk;
}
