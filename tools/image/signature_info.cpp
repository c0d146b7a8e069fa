/*
 * Reads the first WIN_CERTIFICATE entry of a PE certificate table and walks its PKCS#7 SignedData
 * as DER. It finds the Authenticode digest's algorithm and bytes, and the common name of the
 * signer's certificate. NextDer and Expect consume elements one at a time from a Der view into the
 * table. Every Der points into the caller's vector, which must outlive them. Any structure that
 * does not match ends in Fail with a one-line problem.
 */
#include "tools/image/signature_info.h"

#include <cstring>

namespace {

// A stretch of DER.
struct Der {
    // at and size describe bytes that are not yet consumed. Parsing moves at forward and shrinks
    // size.
    const uint8_t* at;
    size_t size;
};

// Takes the next element off `d`: its tag and its content. 0 when `d`
// holds no whole element.
int NextDer(Der* d, uint8_t* tag, Der* content)
{
    // The tag and the length byte need two bytes, and only single-byte tags are read.
    if (d->size < 2)
        return 0;
    *tag = d->at[0];
    size_t length = d->at[1], head = 2;
    if (length & 0x80) {
        const size_t bytes = length & 0x7F;
        // A long-form length has 1 to 4 length bytes. For example, 0x82 0x01 0x00 gives 256 with a
        // head of 4. The indefinite form (0x80) is refused through bytes == 0.
        if (bytes == 0 || bytes > 4 || d->size < 2 + bytes)
            return 0;
        length = 0;
        for (size_t i = 0; i < bytes; i++)
            length = length << 8 | d->at[2 + i];
        head += bytes;
    }
    // The comparison is against size minus head, so no addition can overflow. size is at least
    // head here.
    if (length > d->size - head)
        return 0;
    *content = {d->at + head, length};
    d->at += head + length;
    d->size -= head + length;
    return 1;
}

// The content of the next element if it has tag `tag`.
int Expect(Der* d, uint8_t tag, Der* content)
{
    uint8_t got;
    return NextDer(d, &got, content) && got == tag;
}

int Equal(const Der& d, const uint8_t* bytes, size_t size)
{
    return d.size == size && memcmp(d.at, bytes, size) == 0;
}

std::string OidText(const Der& oid)
{
    std::string text;
    uint64_t value = 0;
    for (size_t i = 0; i < oid.size; i++) {
        // The arcs are base 128, and a set high bit means more bytes follow. For example, 0x81
        // 0x00 gives 128.
        value = value << 7 | (oid.at[i] & 0x7F);
        if (oid.at[i] & 0x80)
            continue;
        // The first value packs two arcs: 13 gives "0.13", and 100 (80 or more) gives "2.20".
        if (text.empty())
            text = std::to_string(value < 80 ? value / 40 : 2) + "." + std::to_string(value < 80 ? value % 40 : value - 80);
        else
            text += "." + std::to_string(value);
        value = 0;
    }
    return text;
}

std::string DigestName(const Der& oid)
{
    static const uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    static const uint8_t kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
    static const uint8_t kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
    static const uint8_t kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
    if (Equal(oid, kSha256, sizeof kSha256))
        return "SHA-256";
    if (Equal(oid, kSha384, sizeof kSha384))
        return "SHA-384";
    if (Equal(oid, kSha512, sizeof kSha512))
        return "SHA-512";
    if (Equal(oid, kSha1, sizeof kSha1))
        return "SHA-1";
    // An unknown digest algorithm is shown as its dotted OID.
    return OidText(oid);
}

// The common name of a Name (or, without one, "(no common name)").
std::string CommonName(Der name)
{
    static const uint8_t kCommonName[] = {0x55, 0x04, 0x03};
    Der set, attribute, oid, value;
    uint8_t tag;
    // A Name is a sequence of SETs, each holding SEQUENCEs of an OID and a value. The first common
    // name wins, and its value bytes are returned as they are, whatever its string type.
    while (Expect(&name, 0x31, &set))
        while (Expect(&set, 0x30, &attribute))
            if (Expect(&attribute, 0x06, &oid) && Equal(oid, kCommonName, sizeof kCommonName) &&
                NextDer(&attribute, &tag, &value))
                return std::string(reinterpret_cast<const char*>(value.at), value.size);
    return "(no common name)";
}

// This stores why reading failed and returns 0, so that a caller can return it in one statement.
int Fail(std::string* problem, const char* why)
{
    *problem = why;
    return 0;
}

} // namespace

int ReadSignatureInfo(const std::vector<uint8_t>& table, SignatureInfo* info, std::string* problem)
{
    // WIN_CERTIFICATE: length, revision, type (2: PKCS#7 signed data).
    if (table.size() < 8)
        return Fail(problem, "its certificate table is shorter than one entry");
    // The length is little-endian in bytes 0 to 3. table[3] is widened before the shift so that a
    // high byte does not shift into int's sign bit.
    const uint32_t length = table[0] | table[1] << 8 | table[2] << 16 | static_cast<uint32_t>(table[3]) << 24;
    const uint16_t type = static_cast<uint16_t>(table[6] | table[7] << 8);
    // The entry's length includes the 8-byte header, and the DER below is read within it alone.
    // Any later entries are ignored.
    if (length < 8 || length > table.size())
        return Fail(problem, "its certificate table's first entry has a length outside the table");
    if (type != 2)
        return Fail(problem, "its certificate table holds no PKCS#7 signature");
    static const uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    // This checks ContentInfo { OID signedData, [0] { SignedData { version, digestAlgorithms SET,
    // ... } } }.
    Der all = {table.data() + 8, length - 8}, contentInfo, oid, wrapped, signedData, version, algorithms;
    if (!Expect(&all, 0x30, &contentInfo) || !Expect(&contentInfo, 0x06, &oid) ||
        !Equal(oid, kSignedData, sizeof kSignedData) || !Expect(&contentInfo, 0xA0, &wrapped) ||
        !Expect(&wrapped, 0x30, &signedData) || !Expect(&signedData, 0x02, &version) ||
        !Expect(&signedData, 0x31, &algorithms))
        return Fail(problem, "its signature is not PKCS#7 signed data");
    // The signed content: SpcIndirectDataContent, whose DigestInfo holds
    // the file's digest.
    Der content, indirect, indirectData, attribute, digestInfo, algorithm, digestOid, digest;
    // The encapsulated content is an OID and then [0] SpcIndirectDataContent, which holds a data
    // SEQUENCE followed by DigestInfo { AlgorithmIdentifier, OCTET STRING }. The content's OID is
    // not compared.
    if (!Expect(&signedData, 0x30, &content) || !Expect(&content, 0x06, &oid) || !Expect(&content, 0xA0, &indirect) ||
        !Expect(&indirect, 0x30, &indirectData) || !Expect(&indirectData, 0x30, &attribute) ||
        !Expect(&indirectData, 0x30, &digestInfo) || !Expect(&digestInfo, 0x30, &algorithm) ||
        !Expect(&algorithm, 0x06, &digestOid) || !Expect(&digestInfo, 0x04, &digest))
        return Fail(problem, "its signature holds no Authenticode digest of the file");
    info->digestName = DigestName(digestOid);
    info->digest.assign(digest.at, digest.at + digest.size);
    // The certificates, then the signer's issuer and serial number.
    Der certificates = {NULL, 0}, signerInfos = {NULL, 0}, element;
    uint8_t tag;
    // The remaining elements are [0] certificates, optional CRLs and the signerInfos SET. Any
    // other tag is skipped, and a repeated tag keeps its last element.
    while (NextDer(&signedData, &tag, &element)) {
        if (tag == 0xA0)
            certificates = element;
        else if (tag == 0x31)
            signerInfos = element;
    }
    Der signerInfo, signerVersion, issuerAndSerial, issuer, serial;
    // Only the first SignerInfo is read. If no signerInfos were found, the empty Der makes this
    // fail.
    if (!Expect(&signerInfos, 0x30, &signerInfo) || !Expect(&signerInfo, 0x02, &signerVersion) ||
        !Expect(&signerInfo, 0x30, &issuerAndSerial) || !Expect(&issuerAndSerial, 0x30, &issuer) ||
        !Expect(&issuerAndSerial, 0x02, &serial))
        return Fail(problem, "its signature names no signer");
    Der certificate;
    // The signer's certificate is picked by an exact match of its serial number alone. A
    // certificate that cannot be parsed is skipped.
    while (Expect(&certificates, 0x30, &certificate)) {
        Der tbs, first, number, skip, subject;
        if (!Expect(&certificate, 0x30, &tbs) || !NextDer(&tbs, &tag, &first))
            continue;
        // The [0] version is optional in TBSCertificate, so the first element is the serial number
        // when no version is present.
        if (tag == 0xA0) { // the version, then the serial number
            if (!Expect(&tbs, 0x02, &number))
                continue;
        } else {
            number = first;
        }
        if (!Equal(number, serial.at, serial.size))
            continue;
        // Signature algorithm, issuer, validity, subject.
        if (Expect(&tbs, 0x30, &skip) && Expect(&tbs, 0x30, &skip) && Expect(&tbs, 0x30, &skip) &&
            Expect(&tbs, 0x30, &subject)) {
            info->signer = CommonName(subject);
            return 1;
        }
    }
    return Fail(problem, "its signature does not carry the signer's certificate");
}
