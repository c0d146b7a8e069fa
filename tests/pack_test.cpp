#include "tools/container/pack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "payload/crc32.h"
#include "payload/marker_matcher.h"
#include "payload/payload_scan.h"
#include "tools/system/file_io.h"
#include "tools/encoder/lzhuf_encoder.h"

#ifdef _WIN32
#include <direct.h>
#define MakeFolder(path) _mkdir(path)
#else
#define MakeFolder(path) mkdir(path, 0755)
#endif

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != NULL) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Ten small inputs: texts, bytes that hold the marker and its prefixes,
// and a binary-like run, so that the guard and the scan both have work.
std::string InputFor(int k)
{
    std::string text;
    for (int i = 0; i < 40 + 30 * k; i++)
        text += "line " + std::to_string(i * (k + 1)) + " of " + InstallFileTable[k] + "\r\n";
    if (k == 3)
        text += "KWAZ KWAZ KWA KW K";
    if (k == 0)
        for (int i = 0; i < 3000; i++)
            text += static_cast<char>((i * 7919) >> 3);
    return text;
}

// A folder holding the ten files; removed with its files at the end.
struct InputFolder {
    std::string path;
    explicit InputFolder(const std::string& name) : path(name)
    {
        MakeFolder(path.c_str());
        for (int k = 0; k < kInstallFileCount; k++)
            WriteText(path + "/" + InstallFileTable[k], InputFor(k));
    }
    ~InputFolder()
    {
        for (int k = 0; k < kInstallFileCount; k++)
            remove((path + "/" + InstallFileTable[k]).c_str());
        rmdir(path.c_str());
    }
};

// A payload opened from a folder, closed at the end.
struct Payload {
    PackedPayload packed;
    ~Payload() { ClosePayload(&packed); }
};

int AppendToString(void* text, const uint8_t* data, size_t size, std::string*)
{
    static_cast<std::string*>(text)->append(reinterpret_cast<const char*>(data), size);
    return ToolOk;
}

// The container as WritePayload writes it.
std::string Container(const PackedPayload& payload)
{
    std::string bytes, error;
    EXPECT_EQ(ToolOk, WritePayload(payload, PieceSink{AppendToString, &bytes}, &error)) << error;
    return bytes;
}

// A scratch file holding `bytes`, at its start.
FILE* ScratchHolding(const std::string& bytes)
{
    FILE* file = OpenScratchStream();
    EXPECT_TRUE(file != NULL);
    if (file) {
        fwrite(bytes.data(), 1, bytes.size(), file);
        rewind(file);
    }
    return file;
}

// ProvePayload on a container written out as `bytes`.
int Prove(const std::string& bytes, PackedPayload* payload, std::string* error)
{
    FILE* file = ScratchHolding(bytes);
    int status = ProvePayload(file, payload, error);
    fclose(file);
    return status;
}

std::string StreamBytes(const PackedFile& file)
{
    std::string bytes(file.stream.size, '\0');
    rewind(file.stream.file);
    EXPECT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), file.stream.file)) << file.name;
    return bytes;
}

TEST(Pack, BuildsAProvenDeterministicContainer)
{
    InputFolder folder("pack_inputs");
    Payload payload, again;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error)) << error;
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error)) << error;
    const std::string bytes = Container(payload.packed);
    EXPECT_EQ(ToolOk, Prove(bytes, &payload.packed, &error)) << error;

    // The layout: marker, stream, ... marker, stream, marker, marker, CR LF;
    // the size and CRC joined from the streams' own are the container's.
    std::string expected;
    std::string joined;
    for (const PackedFile& file : payload.packed.files) {
        const std::string stream = StreamBytes(file);
        EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()), file.stream.crc);
        expected += "KWAZ" + stream;
        joined += stream;
        EXPECT_EQ(std::string::npos, stream.find("KWAZ")) << file.name;
        EXPECT_NE('K', stream.back()) << file.name;
    }
    expected += "KWAZKWAZ\r\n";
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ(bytes.size(), payload.packed.size);
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()), payload.packed.crc);
    EXPECT_NE(0u, payload.packed.crc);

    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &again.packed, &error)) << error;
    ASSERT_EQ(ToolOk, BuildPayload(&again.packed, &error)) << error;
    EXPECT_TRUE(bytes == Container(again.packed));
}

TEST(Pack, AOneByteFileWhoseCodeEndsWithTheMarkersHead)
{
    // A file of the one byte 0xBF codes as "K": the stream alone would end
    // on a prefix of the marker, so it carries one byte more after its code.
    InputFolder folder("pack_one_byte");
    WriteText(folder.path + "/" + InstallFileTable[4], "\xbf");
    Payload payload;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error)) << error;
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error)) << error;
    const std::string stream = StreamBytes(payload.packed.files[4]);
    EXPECT_EQ(std::string("\x01\0\0\0K", 5), stream.substr(0, 5));
    EXPECT_EQ(6u, stream.size());
    EXPECT_NE('K', stream.back());
    EXPECT_EQ(ToolOk, Prove(Container(payload.packed), &payload.packed, &error)) << error;
}

TEST(Pack, SteersTheChecksumAwayFromAForbiddenValue)
{
    // 0 cannot be produced on demand; the same steering is exercised with
    // the checksum the default encoding gives.
    InputFolder folder("pack_steer");
    Payload payload, steered;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error));
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error));
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &steered.packed, &error));
    ASSERT_EQ(ToolOk, BuildPayload(&steered.packed, &error, payload.packed.crc)) << error;
    EXPECT_NE(payload.packed.crc, steered.packed.crc);
    EXPECT_GT(steered.packed.files[kInstallFileCount - 1].variant, 0u);
    EXPECT_EQ(ToolOk, Prove(Container(steered.packed), &steered.packed, &error)) << error;
}

// A rule that refuses the first `count` checksums it is asked about.
struct RefuseFirst {
    int count;
    std::vector<uint32_t> refused;
};

int RefuseFirstCrcs(uint32_t crc, void* context)
{
    RefuseFirst* rule = static_cast<RefuseFirst*>(context);
    if (static_cast<int>(rule->refused.size()) >= rule->count)
        return 0;
    rule->refused.push_back(crc);
    return 1;
}

// The steering finds a way out through the variants of any of the files.
// The last file here is the single byte "z", whose code fills its one byte
// exactly and offers no decision to change: it has no variant at all, so
// refusing the first checksums forces the steering through the variants
// of the other files.
TEST(Pack, SteeringFindsAWayOutThroughAnyFile)
{
    InputFolder folder("pack_way_out");
    WriteText(folder.path + "/urls.ini", "z");
    Payload payload;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error)) << error;
    RefuseFirst rule = {25, {}};
    CrcRules rules = {0, 0, RefuseFirstCrcs, &rule};
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error, rules)) << error;
    EXPECT_EQ(25u, rule.refused.size());
    EXPECT_EQ(0u, payload.packed.files[kInstallFileCount - 1].variant);
    int varied = 0;
    for (const PackedFile& file : payload.packed.files)
        varied += file.variant > 0;
    EXPECT_EQ(1, varied) << "one file steers, the others keep their default encoding";
    for (uint32_t crc : rule.refused)
        EXPECT_NE(crc, payload.packed.crc);
    EXPECT_EQ(ToolOk, Prove(Container(payload.packed), &payload.packed, &error)) << error;
}

// The rules: 0 always refused, one more value, any of the CRC's four
// little-endian bytes being the marker's first character, and a predicate.
TEST(Pack, CrcRulesRefuseWhatTheyName)
{
    int (*odd)(uint32_t, void*) = [](uint32_t crc, void*) { return static_cast<int>(crc & 1); };
    struct Case {
        CrcRules rules;
        uint32_t crc;
        int allowed;
    } cases[] = {
        {{0, 0, nullptr, nullptr}, 0, 0},
        {{0, 0, nullptr, nullptr}, 0x12345678, 1},
        {{0x12345678, 0, nullptr, nullptr}, 0x12345678, 0},
        {{0, 1, nullptr, nullptr}, 0x4B000000, 0},
        {{0, 1, nullptr, nullptr}, 0x00004B00, 0},
        {{0, 1, nullptr, nullptr}, 0x1234564B, 0},
        {{0, 1, nullptr, nullptr}, 0x4A4C4D4E, 1},
        {{0, 0, nullptr, nullptr}, 0x1234564B, 1},
        {{0, 0, odd, nullptr}, 0x12345679, 0},
        {{0, 0, odd, nullptr}, 0x12345678, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, CrcAllowed(c.rules, c.crc)) << std::hex << c.crc;
}

// With the marker-character rule on top of a refused default, the payload
// gets a CRC none of whose bytes is "K"; a rule that refuses everything
// ends in a clear message once every variant of every file has been tried.
TEST(Pack, SteersByTheRulesOrSaysThatNoEncodingFits)
{
    InputFolder folder("pack_rules");
    Payload payload, steered, hopeless;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error));
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error));
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &steered.packed, &error));
    CrcRules rules = {payload.packed.crc, 1, nullptr, nullptr};
    ASSERT_EQ(ToolOk, BuildPayload(&steered.packed, &error, rules)) << error;
    EXPECT_NE(payload.packed.crc, steered.packed.crc);
    for (int b = 0; b < 4; b++)
        EXPECT_NE('K', static_cast<char>(steered.packed.crc >> (8 * b))) << std::hex << steered.packed.crc;
    EXPECT_EQ(ToolOk, Prove(Container(steered.packed), &steered.packed, &error)) << error;

    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &hopeless.packed, &error));
    int (*never)(uint32_t, void*) = [](uint32_t, void*) { return 1; };
    CrcRules refuseAll = {0, 0, never, nullptr};
    EXPECT_EQ(ToolMalformed, BuildPayload(&hopeless.packed, &error, refuseAll));
    EXPECT_NE(std::string::npos, error.find("no encoding of the ten files gives the payload a checksum the rules allow"))
        << error;
}

// The proof reads what was written: a container that scans differently,
// holds other bytes, or ends early, and an input that no longer matches
// its stream, are all refused.
TEST(Pack, ProofRefusesABrokenContainer)
{
    InputFolder folder("pack_broken");
    Payload payload;
    std::string error;
    ASSERT_EQ(ToolOk, OpenPayloadInputs(folder.path, &payload.packed, &error));
    ASSERT_EQ(ToolOk, BuildPayload(&payload.packed, &error));
    const std::string bytes = Container(payload.packed);
    ASSERT_EQ(ToolOk, Prove(bytes, &payload.packed, &error)) << error;

    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x10;
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    } cases[] = {
        // A marker inside a segment shifts every later file by one index.
        {"marker inserted", bytes.substr(0, 20) + "KWAZ" + bytes.substr(20), "segments"},
        {"a byte changed", flipped, "the scan's CRC differs"},
        {"cut before its end", bytes.substr(0, bytes.size() - 1), "ends before the payload's end"},
        {"bytes after its end", bytes + "x", "past its end"},
        {"empty", "", "first marker"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolMalformed, Prove(c.bytes, &payload.packed, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.problem)) << c.name << ": " << error;
    }

    // A stream that no longer decodes to its input: the input read again
    // is another file, of the same size, one bit changed.
    const std::string other = folder.path + "/versions.other";
    std::string text = InputFor(4);
    text[10] ^= 1;
    WriteText(other, text);
    InputFile& input = payload.packed.files[4].input;
    CloseInputFile(&input);
    ASSERT_EQ(ToolOk, OpenInputFile(other, &input, &error)) << error;
    EXPECT_EQ(ToolMalformed, Prove(bytes, &payload.packed, &error));
    CloseInputFile(&input);
    remove(other.c_str());
    EXPECT_NE(std::string::npos, error.find("versions.txt: its segment does not decode back to the input")) << error;
}

TEST(Pack, InputErrorsNameTheFile)
{
    Payload payload;
    std::string error;
    EXPECT_EQ(ToolIoError, OpenPayloadInputs("no_such_folder", &payload.packed, &error));
    EXPECT_EQ(0u, error.find("no_such_folder: ")) << error;

    InputFolder folder("pack_errors");
    remove((folder.path + "/popups.ini").c_str());
    EXPECT_EQ(ToolIoError, OpenPayloadInputs(folder.path, &payload.packed, &error));
    EXPECT_NE(std::string::npos, error.find("popups.ini")) << error;

    WriteText(folder.path + "/popups.ini", "");
    EXPECT_EQ(ToolMalformed, OpenPayloadInputs(folder.path, &payload.packed, &error));
    EXPECT_NE(std::string::npos, error.find("popups.ini: file is empty")) << error;
}

// DecodeStream on `stream`: its status, output and message.
int Decode(const std::string& stream, std::string* output, std::string* error)
{
    FILE* in = ScratchHolding(stream);
    FILE* out = OpenScratchStream();
    uint64_t written = 0;
    int status = DecodeStream(in, stream.size(), "in", out, "out", &written, error);
    output->assign(written, '\0');
    rewind(out);
    EXPECT_EQ(written, fread(&(*output)[0], 1, written, out));
    fclose(in);
    fclose(out);
    return status;
}

TEST(Pack, DecodeStreamRefusesShortAndTruncatedStreams)
{
    std::vector<uint8_t> text(20000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = "velk chat client settings "[i % 26] + (i / 997) % 3;
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(EncodeCleanSegment(text.data(), static_cast<uint32_t>(text.size()), "KWAZ", 0, &encoded));
    const std::string stream(encoded.begin(), encoded.end());
    std::string output, error;
    ASSERT_EQ(ToolOk, Decode(stream, &output, &error)) << error;
    EXPECT_TRUE(output == std::string(text.begin(), text.end()));

    struct Case {
        size_t keep;
        const char* problem;
    } cases[] = {
        {0, "in: stream is empty"},
        {3, "in: stream is shorter than its 4-byte length header"},
        {4, "in: stream is truncated"},
        {stream.size() / 2, "in: stream is truncated"},
        {stream.size() - 1, "in: stream is truncated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolMalformed, Decode(stream.substr(0, c.keep), &output, &error)) << c.keep;
        EXPECT_EQ(0u, error.find(c.problem)) << c.keep << ": " << error;
    }
    EXPECT_EQ(ToolMalformed, Decode(std::string("\0\0\0\0\x12", 5), &output, &error));
    EXPECT_NE(std::string::npos, error.find("length of 0")) << error;
}

} // namespace
