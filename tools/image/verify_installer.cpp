/*
 * Checks that a file on disk holds the installer its inputs build, and checks a file's
 * Authenticode signature with an external signing program. CompareWithBuilt reads the security
 * directory entry from the file's head, rewinds, then has WriteInstallerImage stream the image
 * through CompareOnePiece. CompareOnePiece reads the file alongside and skips the checksum and
 * that entry when the file is signed. It records the first difference, and the first one at or
 * past the licence; ImageRegionAt and DifferenceText put those offsets into words. For
 * osslsigncode, VerifySignature extracts the PKCS#7 signature, SignatureCertificatesPem walks its
 * DER to collect the certificates as PEM, and that text becomes the CA file for the verification.
 */
#include "tools/image/verify_installer.h"

#include <cerrno>
#include <cstring>

#include "payload/marker_matcher.h"
#include "tools/system/file_io.h"
#include "tools/system/run_program.h"

namespace {

// Signatures and their certificates are small; a larger file is not one.
const uint64_t kMaxSignatureSize = 1 << 20;

// One DER element at `*at` of data[0..size): its tag and where its content
// lies; `*at` moves past it. 0 when it does not fit.
int ReadDer(const std::vector<uint8_t>& data, size_t end, size_t* at, uint8_t* tag, size_t* content,
            size_t* length)
{
    // `end` may lie inside `data` when reading within an enclosing element, so every bound is
    // checked against it rather than against data.size().
    size_t p = *at;
    if (p + 2 > end)
        return 0;
    *tag = data[p++];
    size_t n = data[p++];
    // A length byte below 0x80 is the length itself. In the long form the low bits count the bytes
    // that follow: 0x82 0x01 0x00 gives 256. A count of zero (the indefinite form) or above four
    // is refused.
    if (n & 0x80) {
        size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || p + bytes > end)
            return 0;
        n = 0;
        while (bytes--)
            n = n << 8 | data[p++];
    }
    // Written as n > end - p so that a huge decoded length cannot wrap the sum; p is at most `end`
    // here because both earlier checks held.
    if (n > end - p)
        return 0;
    *content = p;
    *length = n;
    *at = p + n;
    return 1;
}

// Standard Base64 in lines of 64 characters (48 input bytes), each ending in a newline, as PEM is
// written. A last group of one byte gives two digits and "==", and one of two bytes gives three
// digits and "=". Empty input gives an empty string.
std::string Base64Lines(const uint8_t* data, size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text, line;
    for (size_t i = 0; i < size; i += 3) {
        // Packs up to three bytes into 24 bits, with missing bytes taken as zeros, for the four
        // 6-bit digits below.
        uint32_t group = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        line += digits[group >> 18 & 63];
        line += digits[group >> 12 & 63];
        line += i + 1 < size ? digits[group >> 6 & 63] : '=';
        line += i + 2 < size ? digits[group & 63] : '=';
        if (line.size() == 64) {
            text += line + "\n";
            line.clear();
        }
    }
    // A partial last line still gets its newline, so the END line always starts a line of its own.
    return line.empty() ? text : text + line + "\n";
}

} // namespace

// Descends ContentInfo, its [0] content and SignedData, skips version, digestAlgorithms and the
// encapsulated contentInfo in that order, and then requires the [0] certificates field. Any
// unexpected tag or overrun gives an empty string.
std::string SignatureCertificatesPem(const std::vector<uint8_t>& der)
{
    // ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT
    // SignedData ::= SEQUENCE { version, digestAlgorithms SET,
    // contentInfo SEQUENCE, certificates [0] IMPLICIT SET OF Certificate
    // OPTIONAL, ... } }
    size_t at = 0, content, length;
    uint8_t tag;
    if (!ReadDer(der, der.size(), &at, &tag, &content, &length) || tag != 0x30)
        return std::string();
    // Each descent narrows `end` to the element just entered, so that no inner read runs past its
    // parent.
    size_t end = content + length;
    at = content;
    // The contentType OID (0x06) and then the explicit [0] wrapper (0xA0).
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0x06 ||
        !ReadDer(der, end, &at, &tag, &content, &length) || tag != 0xA0)
        return std::string();
    end = content + length;
    at = content;
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0x30)
        return std::string();
    end = content + length;
    at = content;
    // INTEGER version, SET digestAlgorithms and SEQUENCE contentInfo, each required in this order.
    const uint8_t before[] = {0x02, 0x31, 0x30};
    for (uint8_t wanted : before)
        if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != wanted)
            return std::string();
    // When the optional certificates field is absent, the next element (signerInfos, a SET) fails
    // this test and the result is empty.
    if (!ReadDer(der, end, &at, &tag, &content, &length) || tag != 0xA0)
        return std::string();
    std::string pem;
    end = content + length;
    at = content;
    // Each SEQUENCE in the set is copied whole, from its tag at `start` through its content, and
    // the other choices are skipped. One malformed element discards everything gathered so far.
    while (at < end) {
        size_t start = at;
        if (!ReadDer(der, end, &at, &tag, &content, &length))
            return std::string();
        if (tag == 0x30)
            pem += "-----BEGIN CERTIFICATE-----\n" + Base64Lines(&der[start], at - start) +
                   "-----END CERTIFICATE-----\n";
    }
    return pem;
}

namespace {

// Where the licence's data lies: directly before the payload's, 8-byte
// aligned.
uint64_t LicenceAt(const InstallerBuild& build)
{
    // The licence size is rounded up to a multiple of 8: a 13-byte licence begins 16 bytes before
    // payloadAt, and an empty one begins at payloadAt.
    return build.payloadAt - (build.licence.size() + 7) / 8 * 8;
}

} // namespace

std::string ImageRegionAt(const InstallerBuild& build, uint64_t offset)
{
    // The tests run in this order: head, payload, licence, the rest of the resource section, and
    // then trailer. The licence is tested before "resources" because it lies inside that section.
    const uint64_t headSize = build.layout.head.size();
    if (offset < headSize) {
        const PeImage& stub = build.stubImage;
        if (offset < stub.sizeOfHeaders)
            return "header";
        // The section's end is widened to 64 bits before adding, so rawPointer + rawSize cannot
        // wrap.
        for (const PeSection& section : stub.sections)
            if (offset >= section.rawPointer && offset < static_cast<uint64_t>(section.rawPointer) + section.rawSize)
                return "header (the stub's section " + section.name + ")";
        return "header";
    }
    const PackedPayload& payload = build.payload;
    const uint64_t payloadEnd = build.payloadAt + payload.size;
    if (offset >= build.payloadAt && offset < payloadEnd) {
        uint64_t at = build.payloadAt;
        // Each segment is a marker of kMarkerLength bytes followed by one file's stream. With
        // stream sizes s0 and s1, segment 0 covers [payloadAt, payloadAt+M+s0). Offsets past every
        // segment but before payloadEnd fall in the final markers.
        for (int k = 0; k < kInstallFileCount; k++) {
            at += kMarkerLength + payload.files[k].stream.size;
            if (offset < at)
                return "payload segment " + std::to_string(k) + " (" + payload.files[k].name + ")";
        }
        return "the payload's final markers";
    }
    if (offset >= LicenceAt(build) && offset < build.payloadAt)
        return "resources: the licence";
    if (offset < headSize + build.layout.resourceRawSize)
        return "resources";
    return "trailer";
}

std::string DifferenceText(const ImageComparison& comparison)
{
    std::string text = "offset " + std::to_string(comparison.offset) + " (" + comparison.region + ")";
    // bodyRegion stays empty unless a second, later difference was placed, so a single offset is
    // named alone.
    if (!comparison.bodyRegion.empty())
        text += ", and past the headers and the resource directory first at offset " + std::to_string(comparison.bodyOffset) + " (" +
                comparison.bodyRegion + ")";
    return text;
}

namespace {

// A sink that compares what the image writer hands out with the file,
// read alongside; bytes in the masked stretches are not compared.
struct Comparer {
    FILE* file;
    uint64_t at;           // bytes compared so far
    uint64_t fileSize;
    uint64_t mask[2][2];   // [start, end) stretches left out
    int differs;
    uint64_t offset;       // the first difference
    // CompareWithBuilt sets this to the licence's start.
    uint64_t bodyAt;       // where the stub's head ends
    int bodyDiffers;
    uint64_t bodyOffset;   // the first difference past it
    int readFailed;
};

// Zero-initialised stretches are [0,0) and mask nothing.
int Masked(const Comparer& c, uint64_t offset)
{
    for (const auto& stretch : c.mask)
        if (offset >= stretch[0] && offset < stretch[1])
            return 1;
    return 0;
}

// The first difference overall is kept once, and so is the first at or past bodyAt; one offset can
// set both.
void NoteDifference(Comparer* c, uint64_t offset)
{
    if (!c->differs) {
        c->differs = 1;
        c->offset = offset;
    }
    if (offset >= c->bodyAt && !c->bodyDiffers) {
        c->bodyDiffers = 1;
        c->bodyOffset = offset;
    }
}

// Reads exactly as many file bytes as it is handed and compares them. Once bodyDiffers or
// readFailed is set, later pieces are ignored, but ToolOk is still returned so that the writer
// finishes and its own status decides.
int CompareOnePiece(void* context, const uint8_t* data, size_t size, std::string*)
{
    Comparer* c = static_cast<Comparer*>(context);
    // One static 64 KiB buffer, reused by every call.
    static uint8_t piece[1 << 16];
    while (size > 0 && !c->bodyDiffers && !c->readFailed) {
        size_t want = size < sizeof piece ? size : sizeof piece;
        // The compared part of the file ended while the writer still had bytes. That end counts as
        // the first difference, and the later of it and bodyAt as the body difference, so both are
        // set and reading stops.
        if (c->at >= c->fileSize) {
            NoteDifference(c, c->at);
            NoteDifference(c, c->at > c->bodyAt ? c->at : c->bodyAt);
            break;
        }
        // Clipped so that reading never enters the certificate table, whose start bounds fileSize
        // when the file is signed.
        if (c->fileSize - c->at < want)
            want = static_cast<size_t>(c->fileSize - c->at);
        size_t got = fread(piece, 1, want, c->file);
        // A short read marks failure; CompareWithBuilt reports errno from it.
        if (got != want) {
            c->readFailed = 1;
            break;
        }
        for (size_t i = 0; i < got; i++) {
            if (piece[i] != data[i] && !Masked(*c, c->at + i)) {
                NoteDifference(c, c->at + i);
                // Nothing further is needed once a difference past bodyAt is known, so the
                // function returns without advancing `at`.
                if (c->bodyDiffers)
                    return ToolOk;
            }
        }
        c->at += got;
        data += got;
        size -= got;
    }
    return ToolOk;
}

// The little-endian word at `at` of `bytes`.
uint32_t Little32(const uint8_t* bytes, uint64_t at)
{
    // The top byte is cast before the shift so that it is not shifted into the sign bit of a
    // promoted int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

} // namespace

int CompareWithBuilt(const InstallerBuild& build, FILE* file, uint64_t fileSize, ImageComparison* result,
                     std::string* error)
{
    *result = ImageComparison();
    const PeImage& stub = build.stubImage;
    // The data directories begin 96 bytes into a PE32 optional header and 112 bytes into a PE32+
    // one. Each directory entry is 8 bytes: an address and then a size.
    const uint64_t entry = stub.optionalHeaderOffset + (stub.is64 ? 112 : 96) + 8 * PeSecurityDirectory;
    const uint64_t checksumField = PeChecksumField(build.layout.head.data(), build.layout.head.size());
    // The security directory entry lies in the headers, which the stub
    // keeps small.
    uint32_t tableAt = 0, tableSize = 0;
    std::vector<uint8_t> head(entry + 8);
    // The entry is read only when both the built head and the file reach past it; otherwise the
    // file counts as unsigned.
    if (entry + 8 <= build.layout.head.size() && fileSize >= entry + 8) {
        if (fread(head.data(), 1, head.size(), file) != head.size()) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return ToolIoError;
        }
        tableAt = Little32(head.data(), entry);
        tableSize = Little32(head.data(), entry + 4);
        if (tableSize != 0) {
            result->isSigned = 1;
            result->tableAt = tableAt;
            result->tableSize = tableSize;
        }
    }
    // The comparison below reads from offset 0 again.
    rewind(file);

    Comparer c = {};
    c.file = file;
    // When the file is signed, the compared length ends where the table begins, so written bytes
    // at or past tableAt count as the file ending there. A tableAt beyond the file falls back to
    // the whole file.
    c.fileSize = result->isSigned && tableAt <= fileSize ? tableAt : fileSize;
    c.bodyAt = LicenceAt(build);
    // Signing rewrites the 4-byte checksum and the 8-byte directory entry, so these are left out;
    // an unsigned file is compared byte for byte.
    if (result->isSigned) {
        c.mask[0][0] = checksumField;
        c.mask[0][1] = checksumField + 4;
        c.mask[1][0] = entry;
        c.mask[1][1] = entry + 8;
    }
    int status = WriteInstallerImage(build, PieceSink{CompareOnePiece, &c}, error);
    if (status != ToolOk)
        return status;
    if (c.readFailed) {
        *error = std::string("cannot be read: ") + strerror(errno);
        return ToolIoError;
    }
    if (c.differs) {
        result->offset = c.offset;
        // An offset at or past build.size cannot be placed in the image, so the size mismatch is
        // described instead.
        result->region = c.offset < build.size ? ImageRegionAt(build, c.offset)
                                                : "the file ends there; the inputs build " +
                                                      std::to_string(build.size) + " bytes";
        if (c.bodyDiffers && c.bodyOffset != c.offset && c.bodyOffset < build.size) {
            result->bodyOffset = c.bodyOffset;
            result->bodyRegion = ImageRegionAt(build, c.bodyOffset);
        }
        return ToolOk;
    }
    // With no difference, every written byte was found in the file, so fileSize >= build.size. For
    // example, 4100 bytes against a 4096-byte build gives "trailer: 4 bytes…" with same left 0.
    if (!result->isSigned) {
        result->same = fileSize == build.size;
        result->offset = build.size;
        result->region = "trailer: " + std::to_string(fileSize - build.size) + " bytes past what the inputs build";
        return ToolOk;
    }
    // The certificate table follows the image, after the zeros that align
    // it, and runs to the file's end.
    if (tableAt < build.size || tableAt - build.size >= 8 || static_cast<uint64_t>(tableAt) + tableSize != fileSize) {
        // Reports the table's start when it lies inside the image, else the image's end.
        result->offset = tableAt < build.size ? tableAt : build.size;
        result->region = "trailer: the certificate table (" + std::to_string(tableSize) + " bytes at " +
                         std::to_string(tableAt) + ") does not follow the image to the file's end";
        return ToolOk;
    }
    // The comparison has read the file up to the image's end.
    uint8_t padding[8] = {};
    // For example, with build.size 1003 and tableAt 1008, five bytes are read and must all be
    // zero. The gap is below 8, so it fits `padding`.
    if (fread(padding, 1, tableAt - build.size, file) != tableAt - build.size) {
        *error = std::string("cannot be read: ") + strerror(errno);
        return ToolIoError;
    }
    for (uint64_t i = 0; i < tableAt - build.size; i++)
        if (padding[i] != 0) {
            result->offset = build.size + i;
            result->region = "trailer: the bytes before the certificate table are not zeros";
            return ToolOk;
        }
    // Reached only when the table is placed correctly and its padding is all zeros.
    result->same = 1;
    return ToolOk;
}

namespace {

// The common name of a subject line ("/C=DE/CN=Velk Test Signer"), else
// the whole line.
std::string CommonName(const std::string& subject)
{
    // "/C=DE/CN=Velk Test Signer" gives "Velk Test Signer".
    size_t cn = subject.find("CN=");
    if (cn == std::string::npos)
        return subject;
    // The name stops at the next '/' or ',' after "CN=", so "CN=A, O=B" gives "A"; with neither,
    // it runs to the end.
    size_t end = subject.find_first_of("/,", cn);
    return subject.substr(cn + 3, end == std::string::npos ? std::string::npos : end - cn - 3);
}

// The value after `label` on the first line that holds it, after `after`.
std::string ValueAfter(const std::string& text, const char* after, const char* label)
{
    // When `after` is absent, the search starts at 0. "Issued to:   Name\r\n" gives "Name", and a
    // missing label gives an empty string.
    size_t at = text.find(after);
    at = text.find(label, at == std::string::npos ? 0 : at);
    if (at == std::string::npos)
        return std::string();
    at += strlen(label);
    size_t end = text.find_first_of("\r\n", at);
    std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t lead = value.find_first_not_of(" \t");
    return lead == std::string::npos ? std::string() : value.substr(lead);
}

} // namespace

void VerifySignature(const Signer& verifier, WorkFolder* work, const std::string& file, SignatureReport* report)
{
    *report = SignatureReport();
    // Only a failed osslsigncode extraction clears this; the signtool path never does.
    report->present = 1;
    const std::string log = work->File("verify.log");
    std::string error;
    if (verifier.kind == Signtool) {
        // Windows' own policy: the certificate must lead to a trusted root.
        int exit = RunProgram({verifier.program, "verify", "/pa", "/v", file}, work->path, log, &error);
        std::string text = LogText(log);
        report->signer = CommonName(ValueAfter(text, "Signing Certificate Chain", "Issued to:"));
        report->verifies = exit == 0;
        if (!report->verifies)
            report->problem = exit < 0 ? error : ProblemLine(text);
        return;
    }
    const std::string signature = work->File("signature.der");
    const std::string chain = work->File("chain.pem");
    std::vector<std::string> verify = {verifier.program, "verify", "-in", file, "-CAfile", "chain.pem"};
    // The help text is searched, and an option is added only when it is listed there.
    RunProgram({verifier.program, "--help"}, work->path, log, &error);
    std::string help = LogText(log);
    for (const char* option : {"-ignore-cdp", "-ignore-crl"})
        if (help.find(option) != std::string::npos)
            verify.push_back(option);
    // Cleared so that a message left from the help run is not taken for an extraction failure.
    error.clear();
    std::vector<uint8_t> der;
    std::string pem, ignored;
    // A failed extraction, or a signature file that cannot be read or exceeds 1 MiB, counts as no
    // signature at all.
    if (RunProgram({verifier.program, "extract-signature", "-in", file, "-out", "signature.der"}, work->path, log,
                   &error) != 0 ||
        ReadWholeFile(signature, kMaxSignatureSize, &der, &ignored) != ToolOk) {
        report->present = 0;
        report->problem = error.empty() ? "it carries no signature" : error;
        return;
    }
    // An empty result, from a DER the walk cannot follow or one without certificates, ends here as
    // "no certificate".
    pem = SignatureCertificatesPem(der);
    if (pem.empty() || WriteFileAtomically(chain, std::vector<uint8_t>(pem.begin(), pem.end()), &ignored) != ToolOk) {
        report->problem = "its signature carries no certificate";
        return;
    }
    // Verifies against the certificates the signature itself carries, written as chain.pem above.
    int exit = RunProgram(verify, work->path, log, &error);
    std::string text = LogText(log);
    report->signer = CommonName(ValueAfter(text, "Signer's certificate", "Subject:"));
    report->verifies = exit == 0;
    if (!report->verifies)
        report->problem = exit < 0 ? error : ProblemLine(text);
}
