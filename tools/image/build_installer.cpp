/*
 * Checks a stub installer image, optionally replaces its licence, builds the final image with the
 * licence and a held-out payload as raw data resources, writes it to a sink, and proves the
 * written file by reading it back. The shared state is an InstallerBuild. CheckInstallerStub fills
 * the parsed stub, its resources and its default licence. BuildInstallerImage plans the layout,
 * places the payload's CRC and sums the PE checksum through a write to a checksum sink before
 * patching it in. WriteInstallerImage then streams the same pieces to the real file, and
 * ProveInstallerImage rereads that file, decodes the payload and checks every placement the build
 * made.
 */
#include "tools/image/build_installer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "payload/crc_place.h"
#include "payload/marker_matcher.h"
#include "payload/payload_scan.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

namespace {

// Larger stubs are no installer this project builds.
const uint64_t kMaxStubSize = 256ULL << 20;

// The largest payload an image can carry: a PE image's offsets and the
// resource's size are 32-bit, and the stub's own bytes lie around it.
const uint64_t kMaxImagePayload = 0xFFFFFFFFULL - kMaxStubSize;

// Raw data resource ids. CheckInstallerStub requires each in exactly one language, and the build
// rewrites the licence and payload under these ids.
const uint32_t kLicenceId = 3;
const uint32_t kPayloadId = 4;

std::string NotAnInstaller(const std::string& path, const std::string& why)
{
    return path + ": not a Velk installer image: " + why;
}

// A checksum the image can hold: none of its bytes is the marker's first
// character, so the CRC place can neither hold a marker nor begin one.
int CrcFitsImage(uint32_t crc)
{
    // Byte i is crc >> 8i, so the bytes are tested in little-endian order, the order in which
    // ProveInstallerImage reads the place back.
    for (int i = 0; i < kCrcPlaceSize; i++)
        if (static_cast<uint8_t>(crc >> (8 * i)) == static_cast<uint8_t>(kMarkerHead[0]))
            return 0;
    return 1;
}

// The file offset of a resource's data in an image.
int DataOffset(const PeImage& image, const PeResource& resource, uint32_t* offset)
{
    // A held-out resource (the payload) has no bytes in data, so its size comes from heldOutSize;
    // the whole RVA range of that size must map into the file.
    const uint32_t size = resource.heldOutSize ? resource.heldOutSize : static_cast<uint32_t>(resource.data.size());
    return PeRvaToOffset(image, resource.dataRva, size, offset);
}

const PeResource* OnlyRawData(const std::vector<PeResource>& resources, uint32_t id)
{
    // A resource present in several languages counts as missing, just like one present in none.
    std::vector<const PeResource*> found = FindPeResources(resources, kPeResourceRcData, id);
    return found.size() == 1 ? found[0] : NULL;
}

// The program's application manifest (RT_MANIFEST, id 1), which keeps the
// system from raising the installer to administrator: one language, and it
// asks to run as the user who started it.
int CarriesInvokerManifest(const std::vector<PeResource>& resources)
{
    const uint32_t kManifestType = 24;
    const uint32_t kProgramManifestId = 1;
    std::vector<const PeResource*> found = FindPeResources(resources, kManifestType, kProgramManifestId);
    // There must be exactly one language. The manifest is searched as raw bytes for that exact
    // attribute text, so other spacing or quoting does not match.
    if (found.size() != 1)
        return 0;
    const std::string text(found[0]->data.begin(), found[0]->data.end());
    return text.find("requestedExecutionLevel level=\"asInvoker\"") != std::string::npos;
}

int ProofFails(std::string* error, const std::string& why)
{
    *error = "the installer fails its proof: " + why;
    // Every proof failure reports the same status as malformed input, with the reason prefixed.
    return ToolMalformed;
}

} // namespace

int ReadInstallerStub(const std::string& path, InstallerBuild* build, std::string* error)
{
    // The whole stub is held in memory, capped at kMaxStubSize.
    int status = ReadWholeFile(path, kMaxStubSize, &build->stub, error);
    if (status != ToolOk)
        return status;
    return CheckInstallerStub(path, build, error);
}

std::string StubInstallerVersion(const InstallerBuild& build)
{
    // VS_VERSIONINFO: a header, the key "VS_VERSION_INFO" in UTF-16, then
    // VS_FIXEDFILEINFO on a 4-byte boundary, which begins with its
    // signature; the product version is its fifth and sixth word.
    const uint32_t kVersionType = 16, kFixedSignature = 0xFEEF04BD;
    // Only resources with a numeric type of 16 are searched; a named type is skipped.
    for (const PeResource& r : build.stubResources) {
        if (!r.type.name.empty() || r.type.id != kVersionType)
            continue;
        const std::vector<uint8_t>& data = r.data;
        // The signature is sought at 4-byte steps within the first 64 bytes, and 24 bytes from it
        // must exist so the words at +16 and +20 can be read.
        for (size_t at = 0; at + 24 <= data.size() && at <= 64; at += 4) {
            if (PeRead32(data, static_cast<uint32_t>(at)) != kFixedSignature)
                continue;
            uint32_t high = PeRead32(data, static_cast<uint32_t>(at + 16));
            uint32_t low = PeRead32(data, static_cast<uint32_t>(at + 20));
            std::string version = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF);
            if (low != 0)
                version += "." + std::to_string(low >> 16) + (low & 0xFFFF ? "." + std::to_string(low & 0xFFFF) : "");
            return version;
        }
    }
    // Returned when there is no version resource or no fixed-info signature in reach.
    return "unknown";
}

int CheckInstallerStub(const std::string& path, InstallerBuild* build, std::string* error)
{
    build->stubPath = path;
    std::string why;
    if (ParsePeImage(build->stub, &build->stubImage, &why) != ToolOk) {
        *error = NotAnInstaller(path, why);
        return ToolMalformed;
    }
    int place = FindPeSection(build->stubImage, VELK_CRC_SECTION_NAME);
    // The virtual size must be exactly kCrcPlaceSize and the raw size at least that, so a CRC
    // written at rawPointer lies wholly within the section's file data.
    if (place < 0 || build->stubImage.sections[place].virtualSize != static_cast<uint32_t>(kCrcPlaceSize) ||
        build->stubImage.sections[place].rawSize < static_cast<uint32_t>(kCrcPlaceSize)) {
        *error = NotAnInstaller(path, "no section " VELK_CRC_SECTION_NAME " of 4 bytes (the place of the payload's CRC)");
        return ToolMalformed;
    }
    if (build->stubImage.sections[place].rawPointer < build->stubImage.sizeOfHeaders) {
        *error = NotAnInstaller(path, "its section " VELK_CRC_SECTION_NAME " lies in its headers");
        return ToolMalformed;
    }
    if (ReadPeResources(build->stub, build->stubImage, &build->stubResources, &why) != ToolOk) {
        *error = NotAnInstaller(path, why);
        return ToolMalformed;
    }
    const struct {
        uint32_t id;
        const char* what;
    } wanted[] = {{kLicenceId, "the licence"}, {kPayloadId, "the payload"}};
    for (const auto& w : wanted) {
        // Counts the languages of each resource so the error can tell none apart from several.
        size_t count = FindPeResources(build->stubResources, kPeResourceRcData, w.id).size();
        if (count != 1) {
            *error = NotAnInstaller(path, count == 0 ? "no raw data resource " + std::to_string(w.id) + " (" + w.what + ")"
                                                     : "raw data resource " + std::to_string(w.id) + " comes in " +
                                                           std::to_string(count) + " languages instead of one");
            return ToolMalformed;
        }
    }
    // The stub's own licence is the default. OnlyRawData cannot return NULL here, as the count was
    // just checked to be one.
    build->licence = OnlyRawData(build->stubResources, kLicenceId)->data;
    return ToolOk;
}

int ReadLicence(const std::string& path, InstallerBuild* build, std::string* error)
{
    // A file longer than any licence the wizard can show is refused unread.
    InputFile file;
    int status = OpenInputFile(path, &file, error);
    if (status != ToolOk)
        return status;
    // The size is checked before any read, and the read is capped at the same limit.
    if (file.size > kMaxLicenceFileSize) {
        *error = path + ": the licence is " + std::to_string(file.size) + " bytes; the wizard shows at most " +
                 std::to_string(kMaxLicenceSize);
        CloseInputFile(&file);
        return ToolMalformed;
    }
    std::vector<uint8_t> bytes;
    status = ReadInputFile(&file, kMaxLicenceFileSize, &bytes, error);
    CloseInputFile(&file);
    if (status != ToolOk)
        return status;
    std::string problem;
    // The licence is converted into build->licence and its conversion recorded before being
    // checked.
    if (!ConvertLicence(bytes, &build->licence, &build->licenceConversion, &problem) ||
        !CheckLicence(build->licence, &problem)) {
        *error = path + ": the licence " + problem;
        return ToolMalformed;
    }
    return ToolOk;
}

int BuildInstallerImage(InstallerBuild* build, std::string* error)
{
    std::string problem;
    // Checked here as well, because a licence taken from the stub in CheckInstallerStub never
    // passed CheckLicence.
    if (!CheckLicence(build->licence, &problem)) {
        *error = build->stubPath + ": its licence (raw data 3) " + problem;
        return ToolMalformed;
    }
    // CrcFitsImage is handed to BuildPayload as the test for the payload's CRC, so the CRC stored
    // in the image never contains the marker's first byte.
    int status = BuildPayload(&build->payload, error, 0, CrcFitsImage);
    if (status != ToolOk)
        return status;
    const uint64_t payloadSize = build->payload.size;
    // The limit is 0xFFFFFFFF minus 256 MiB, roughly 3.75 GiB. The narrowing cast of payloadSize
    // to heldOutSize below depends on this check.
    if (payloadSize > kMaxImagePayload) {
        *error = "the payload of " + std::to_string(payloadSize) +
                 " bytes does not fit an installer image (a PE image holds less than 4 GiB)";
        return ToolMalformed;
    }

    // The new resources: the licence, and the payload held out, last.
    std::vector<PeResource> resources = build->stubResources;
    // Only resources with a numeric type and name are touched. The payload keeps its size but no
    // data, so the resource bytes are built without it, and its bytes are streamed by
    // WriteInstallerImage instead.
    for (PeResource& r : resources) {
        if (r.type.name.empty() && r.type.id == kPeResourceRcData && r.name.name.empty()) {
            if (r.name.id == kLicenceId) {
                r.data = build->licence;
            } else if (r.name.id == kPayloadId) {
                r.data.clear();
                r.heldOutSize = static_cast<uint32_t>(payloadSize);
            }
        }
    }
    const PeImage& stub = build->stubImage;
    WritePeResources(&resources, stub.directories[PeResourceDirectory].rva, {kLicenceId, kPayloadId},
                     &build->resources);
    std::string why;
    PeRewrite& layout = build->layout;
    // Room is planned for the resource bytes plus the payload that follows them.
    if (PlanPeResources(build->stub, stub, build->resources.size() + payloadSize, &layout, &why) != ToolOk) {
        *error = build->stubPath + ": cannot take the new resources: " + why;
        return ToolMalformed;
    }
    // The payload starts right after the written resource bytes. The tail starts after the full
    // raw resource size, which includes padding.
    build->payloadAt = layout.head.size() + build->resources.size();
    const uint64_t tailAt = layout.head.size() + layout.resourceRawSize;
    build->size = tailAt + layout.tail.size();

    // The new headers, read as the image's: the CRC place found there
    // (before the resources or after them), then the checksum.
    std::vector<uint8_t> held = layout.head;
    // The head and tail are joined; the view tells the parser that resourceRawSize bytes at
    // head.size() are absent.
    held.insert(held.end(), layout.tail.begin(), layout.tail.end());
    const PeFileView view = {held.data(), build->size, layout.head.size(), layout.resourceRawSize};
    PeImage image;
    if (ParsePeImage(view, &image, &why) != ToolOk)
        return ProofFails(error, "the rewritten image does not parse: " + why);
    const PeSection& place = image.sections[FindPeSection(image, VELK_CRC_SECTION_NAME)];
    // The CRC goes wherever its place lies: wholly in the head, or at or after the tail with its
    // offset taken relative to tailAt; a place overlapping the resources is refused.
    if (place.rawPointer + static_cast<uint64_t>(kCrcPlaceSize) <= layout.head.size())
        PeWrite32(&layout.head, place.rawPointer, build->payload.crc);
    else if (place.rawPointer >= tailAt)
        PeWrite32(&layout.tail, static_cast<uint32_t>(place.rawPointer - tailAt), build->payload.crc);
    else
        return ProofFails(error, "its CRC place lies in its resources");
    PeChecksum checksum;
    // The PE checksum leaves its own field out, so the field's offset is given first. The sum runs
    // over a dry write of the whole image after the CRC is placed, so the CRC counts toward it.
    StartPeChecksum(&checksum, PeChecksumField(layout.head.data(), layout.head.size()));
    status = WriteInstallerImage(*build, PieceSink{AddToPeChecksum, &checksum}, error);
    if (status != ToolOk)
        return status;
    // Patched into the head only after summing. The payload is therefore produced twice: once here
    // and once when the file is written.
    PeWrite32(&layout.head, static_cast<uint32_t>(checksum.field), FinishPeChecksum(checksum));
    return ToolOk;
}

int WriteInstallerImage(const InstallerBuild& build, const PieceSink& sink, std::string* error)
{
    const PeRewrite& layout = build.layout;
    int status = sink.write(sink.context, layout.head.data(), layout.head.size(), error);
    if (status == ToolOk)
        status = sink.write(sink.context, build.resources.data(), build.resources.size(), error);
    if (status == ToolOk)
        status = WritePayload(build.payload, sink, error);
    static const uint8_t zeros[4096] = {0};
    // Zero padding from resourceSize up to resourceRawSize, in pieces of at most 4096 bytes. For
    // example, a raw size of 0x1200 with a size of 0x1010 writes 0x1F0 zeros in one piece.
    for (uint64_t left = layout.resourceRawSize - layout.resourceSize; status == ToolOk && left > 0;) {
        size_t piece = left < sizeof zeros ? static_cast<size_t>(left) : sizeof zeros;
        status = sink.write(sink.context, zeros, piece, error);
        left -= piece;
    }
    if (status == ToolOk)
        status = sink.write(sink.context, layout.tail.data(), layout.tail.size(), error);
    return status;
}

namespace {

// Reads `size` bytes of `file` (with `toEnd`, all that is left) onto the
// end of `held`. 0 on a read error or a file that ends too early.
int ReadHeld(FILE* file, uint64_t size, int toEnd, std::vector<uint8_t>* held)
{
    uint8_t piece[1 << 16];
    // With a fixed size, a short read means the file is truncated and yields 0. With toEnd, a
    // short read ends the loop and succeeds unless the stream reports an error.
    while (toEnd || size > 0) {
        size_t want = !toEnd && size < sizeof piece ? static_cast<size_t>(size) : sizeof piece;
        size_t got = fread(piece, 1, want, file);
        held->insert(held->end(), piece, piece + got);
        if (got < want)
            return toEnd && !ferror(file);
        size -= toEnd ? 0 : got;
    }
    return 1;
}

} // namespace

int ProveInstallerImage(FILE* file, InstallerBuild* build, uint64_t* size, std::string* error)
{
    const PackedPayload& payload = build->payload;
    const std::vector<uint8_t>& licence = build->licence;
    const uint64_t payloadAt = build->payloadAt;
    const std::string readError = "the installer cannot be read back: ";

    // Read back in one pass: the bytes before the payload and after it
    // held, the payload's segments decoded and compared with the inputs,
    // every byte summed for the checksum.
    rewind(file);
    std::vector<uint8_t> held;
    // A failure is either an I/O error or a file shorter than payloadAt; ferror tells them apart.
    if (!ReadHeld(file, payloadAt, 0, &held)) {
        if (ferror(file)) {
            *error = readError + strerror(errno);
            return ToolIoError;
        }
        return ProofFails(error, "it ends before its payload");
    }
    PeChecksum checksum;
    // The checksum is fed in file order: the held prefix, then the payload through the sink, then
    // the tail.
    StartPeChecksum(&checksum, PeChecksumField(held.data(), held.size()));
    AddPeChecksum(&checksum, held.data(), held.size());
    const PieceSink seen = {AddToPeChecksum, &checksum};
    // ProveSegments continues from the current file position, just after the prefix, and feeds
    // each payload byte to the checksum. Its message is copied because ProofFails overwrites
    // *error.
    int status = ProveSegments(file, &build->payload, &seen, error);
    if (status == ToolMalformed)
        return ProofFails(error, std::string(*error));
    if (status != ToolOk)
        return status;
    const size_t tailAt = held.size();
    // The rest of the file is appended to held; tailAt marks where those bytes begin.
    if (!ReadHeld(file, 0, 1, &held)) {
        *error = readError + strerror(errno);
        return ToolIoError;
    }
    AddPeChecksum(&checksum, held.data() + tailAt, held.size() - tailAt);
    // This view gives the full file length and a gap of payload.size bytes at payloadAt that is
    // not held.
    const PeFileView view = {held.data(), checksum.length, payloadAt, payload.size};
    if (size)
        *size = checksum.length;

    PeImage image;
    std::string why;
    if (ParsePeImage(view, &image, &why) != ToolOk)
        return ProofFails(error, "it does not parse as a PE image: " + why);
    if (FinishPeChecksum(checksum) != image.checkSum)
        return ProofFails(error, "its checksum does not match its bytes");
    int place = FindPeSection(image, VELK_CRC_SECTION_NAME);
    const uint8_t* crcPlace = place < 0 ? NULL : PeViewBytes(view, image.sections[place].rawPointer, kCrcPlaceSize);
    if (!crcPlace)
        return ProofFails(error, "it has no CRC place");
    // Read little-endian, matching how CrcFitsImage splits the value into bytes.
    const uint32_t storedCrc = crcPlace[0] | crcPlace[1] << 8 | crcPlace[2] << 16 |
                               static_cast<uint32_t>(crcPlace[3]) << 24;
    if (storedCrc != payload.crc)
        return ProofFails(error, "its CRC place does not hold the payload's CRC");

    std::vector<PeResource> resources;
    if (ReadPeResources(view, image, &resources, &why) != ToolOk)
        return ProofFails(error, "its resources do not read back: " + why);
    if (!CarriesInvokerManifest(resources))
        return ProofFails(error, "it carries no application manifest (resource 24, 1) that runs it as the invoker; "
                                 "the stub must be an installer of this project that has one");
    const PeResource* licenceData = OnlyRawData(resources, kLicenceId);
    const PeResource* payloadData = OnlyRawData(resources, kPayloadId);
    uint32_t licenceAt, payloadDataAt;
    if (!licenceData || licenceData->data != licence || !DataOffset(image, *licenceData, &licenceAt))
        return ProofFails(error, "raw data 3 does not read back as the licence");
    if (!payloadData || payloadData->heldOutSize != payload.size || !DataOffset(image, *payloadData, &payloadDataAt) ||
        payloadDataAt != payloadAt)
        return ProofFails(error, "raw data 4 does not read back as the payload");
    // The licence must end at most 7 bytes before the payload, with the gap all zeros. For
    // example, a licence at 0x5000 of 0x123 bytes ends at 0x5123, and a payload at 0x5128 leaves a
    // gap of 5 bytes.
    if (licenceAt + licence.size() > payloadAt || payloadAt - (licenceAt + licence.size()) >= 8)
        return ProofFails(error, "the licence's data does not end directly before the payload's");
    for (uint64_t i = licenceAt + licence.size(); i < payloadAt; i++)
        if (held[i] != 0)
            return ProofFails(error, "the bytes between the licence and the payload are not zero");

    // The installer's own scan, from offset 0 of the whole file.
    static PayloadScanReport report;
    // The first marker the scan finds must be the one at payloadAt. Any marker earlier in the
    // image would be taken as the payload's start.
    status = ScanWritten(file, payload, payloadAt, &report, error);
    if (status == ToolIoError)
        return status;
    if (!report.firstMarkerFound || report.segmentOffset[0] != static_cast<long>(payloadAt) + kMarkerLength) {
        long first = report.firstMarkerFound ? report.segmentOffset[0] - kMarkerLength : -1;
        int section = -1;
        // Finds the section holding the stray marker for the message; if several ranges match, the
        // last one wins.
        for (size_t i = 0; i < image.sections.size(); i++) {
            const PeSection& s = image.sections[i];
            if (first >= static_cast<long>(s.rawPointer) && first < static_cast<long>(s.rawPointer + s.rawSize))
                section = static_cast<int>(i);
        }
        return ProofFails(error, report.firstMarkerFound
                                     ? "a segment marker stands at offset " + std::to_string(first) +
                                           (section >= 0 ? " (section " + image.sections[section].name + ")" : "") +
                                           ", before the payload at " + std::to_string(payloadAt) +
                                           ": the installer would take it for the payload's start"
                                     : "the scan finds no segment marker");
    }
    // Scan failures other than I/O errors, once the first marker is confirmed, become proof
    // failures.
    if (status != ToolOk)
        return ProofFails(error, std::string(*error));
    // For the security directory, the recorded address is a file offset, so a signature must begin
    // at or after the payload's end.
    if (image.directoryCount > PeSecurityDirectory && image.directories[PeSecurityDirectory].size &&
        image.directories[PeSecurityDirectory].rva < payloadAt + payload.size)
        return ProofFails(error, "its signature begins before the end of the payload");
    return ToolOk;
}
