// Encodes generated data of a given size into one LZHUF stream and prints
// the stream's size and CRC-32. Run under a limit of address space
// (encoder_memory_test), it shows whether the encoder's memory grows with
// its input.
//
//   encoder_memory_probe MEBIBYTES plain|clean|whole
//
// plain and clean stream the input from a generator to a sink that keeps
// nothing, through EncodeLzhufStream (clean: the payload marker, the
// default variant). whole holds the input and the stream in memory and
// encodes through EncodeCleanSegment, as a caller without the streaming
// interface would: its memory grows with the input, which shows that the
// limit would catch an encoder whose memory does.
//
// The data is program-like (tests/program_like_data.h). Exit status 0, or
// 1 when the encoding fails (the problem on standard error), 2 on usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "payload/crc32.h"
#include "tests/program_like_data.h"
#include "tools/encoder/lzhuf_encoder.h"

namespace {

size_t ReadGenerated(void* context, uint8_t* buffer, size_t capacity)
{
    NextProgramLikeBytes((ProgramLikeData*)context, buffer, capacity);
    return capacity;
}

struct Discard {
    uint64_t bytes;
};

int DiscardBytes(void* context, const uint8_t* bytes, size_t count)
{
    (void)bytes;
    ((Discard*)context)->bytes += count;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: encoder_memory_probe MEBIBYTES plain|clean|whole\n";
    if (argc != 3) {
        fputs(usage, stderr);
        return 2;
    }
    const unsigned long mebibytes = strtoul(argv[1], NULL, 10);
    const char* const mode = argv[2];
    if (mebibytes < 1 || mebibytes > 4095 ||
        (strcmp(mode, "plain") != 0 && strcmp(mode, "clean") != 0 && strcmp(mode, "whole") != 0)) {
        fputs(usage, stderr);
        return 2;
    }
    const uint32_t size = (uint32_t)(mebibytes << 20);
    static ProgramLikeData generator;
    LzhufStreamInfo info = {0, 0, CleanSegmentOk};
    int ok;
    if (strcmp(mode, "whole") == 0) {
        std::vector<uint8_t> input(size), stream;
        ReadGenerated(&generator, input.data(), input.size());
        ok = EncodeCleanSegment(input.data(), size, "KWAZ", 0, &stream, &info.problem);
        info.size = stream.size();
        info.crc = Crc32(stream.data(), stream.size());
    } else {
        const LzhufSource source = {ReadGenerated, &generator};
        Discard discard = {0};
        const LzhufSink sink = {DiscardBytes, &discard};
        ok = EncodeLzhufStream(&source, size, strcmp(mode, "clean") == 0 ? "KWAZ" : NULL, 0, &sink, &info) &&
             discard.bytes == info.size;
    }
    if (!ok) {
        fprintf(stderr, "encoder_memory_probe: %s\n", CleanSegmentProblemText(info.problem));
        return 1;
    }
    printf("%u bytes -> %llu bytes, CRC-32 %08X\n", size, (unsigned long long)info.size, info.crc);
    return 0;
}
