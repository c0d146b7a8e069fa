// LZHUF encoder for the image builder: the room's entry points. The parts,
// from the bottom up:
//
//   payload/lzhuf_format.h      the stream format, shared with the decoder
//   huffman_tree.*              the adaptive tree, kept as the decoder keeps
//                               it, and the symbol costs the parse reads
//   bit_writer.*                bits into bytes; symbol and position codes
//   match_finder.*              the text window and the binary-tree match
//                               finder
//   parse.*                     the cost-based parse of one chunk
//   segment_stream.*            the chunk loop that codes and hands out the
//                               stream, with its marker repairs
//                               (segment_stream_repair.cpp) and variants
//                               (segment_stream_variants.cpp)
//
// The encoder sees the data behind a virtual prefix of spaces, the ring's
// pre-filled part, so that distances into it come out naturally. A
// binary-tree match finder lists, for every position, the longest match at
// each of a few increasing lengths (each at the nearest distance it
// found), running ahead of the parse only as far as the parse looks. The
// parse is cost-based and runs chunk by chunk: every match length is
// weighed at the nearest distance that reaches it; the symbol costs come
// from the adaptive tree as it stands at the chunk start, the position
// costs are the exact position code lengths; the chosen tokens are then
// coded with the real adaptive tree. Parsing again with the tree as it
// stands after the chunk, a second pass over the whole input, more match
// cycles, finer chunks or a longer lookahead each changed the output by
// less than 0.1% on real inputs, so none is done.
//
// Clean segments: the payload marker must not appear in a segment, and a
// segment must not end with a proper prefix of it; the encoder repairs
// each occurrence as it is coded (segment_stream_repair.cpp).
//
// Streaming: the input comes in through a source into a text window that
// holds what the match finder and the parse can still reach, and the
// stream goes out through a sink, as soon as nothing can change it.
#include "tools/encoder/lzhuf_encoder.h"

#include <algorithm>
#include <cstring>

#include "tools/encoder/segment_stream.h"

using namespace encoder;

namespace {

bool ValidMarker(const char* marker, size_t* length)
{
    if (!marker)
        return false;
    size_t n = strlen(marker);
    if (n < 1 || n > 4)
        return false;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (marker[i] == marker[j])
                return false;
    *length = n;
    return true;
}

// The vector functions' source and sink: input from memory, the stream
// appended to a vector.
struct MemorySource {
    const uint8_t* data;
    size_t left;
};

size_t ReadMemory(void* context, uint8_t* buffer, size_t capacity)
{
    MemorySource* memory = (MemorySource*)context;
    const size_t n = std::min(capacity, memory->left);
    memcpy(buffer, memory->data, n);
    memory->data += n;
    memory->left -= n;
    return n;
}

int AppendToVector(void* context, const uint8_t* bytes, size_t count)
{
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), bytes, bytes + count);
    return 1;
}

} // namespace

int EncodeLzhufStream(const LzhufSource* source, uint32_t size, const char* marker, unsigned variant,
                      const LzhufSink* sink, LzhufStreamInfo* info)
{
    LzhufStreamInfo unused;
    if (!info)
        info = &unused;
    info->size = 0;
    info->crc = 0;
    info->problem = CleanSegmentOk;
    size_t markerLength = 0;
    if (!source || !source->read || !sink || !sink->write || size == 0 ||
        (marker ? !ValidMarker(marker, &markerLength) : variant != 0)) {
        info->problem = CleanSegmentBadArguments;
        return 0;
    }
    // The length header is fixed by the size: when it holds the marker, no
    // encoding of the data can help.
    if (marker) {
        const std::vector<uint8_t> header = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16),
                                             (uint8_t)(size >> 24)};
        if (FindMarker(header, 0, 0, marker, markerLength) != kNowhere) {
            info->problem = CleanSegmentHeaderHoldsMarker;
            return 0;
        }
    }
    EncoderRun run;
    StartRun(&run, source, size, marker, markerLength, sink);
    std::vector<uint8_t> end;
    int ok;
    if (markerLength == 0) {
        ok = EncodeRest(&run);
        if (ok)
            FinishStream(&run, 0, &end);
    } else {
        ok = FinishClean(&run, &end, true);
        if (ok && variant > 0 && !MakeVariant(&run, variant, &end)) {
            run.problem = CleanSegmentNoSuchVariant;
            ok = 0;
        }
    }
    if (ok) {
        run.writer.bytes.swap(end);
        run.writer.pendingBits = 0;
        ok = HandOut(&run, ByteCount(&run.writer));
    }
    info->size = run.handedOut;
    info->crc = ~run.crc;
    info->problem = ok ? CleanSegmentOk : run.problem;
    return ok;
}

int EncodeLzhuf(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out)
{
    if (!out || size == 0 || !data)
        return 0;
    MemorySource memory = {data, size};
    const LzhufSource source = {ReadMemory, &memory};
    out->clear();
    const LzhufSink sink = {AppendToVector, out};
    return EncodeLzhufStream(&source, size, nullptr, 0, &sink, nullptr);
}

int EncodeCleanSegment(const uint8_t* data, uint32_t size, const char* marker, unsigned variant,
                       std::vector<uint8_t>* out, int* problem)
{
    int unused;
    if (!problem)
        problem = &unused;
    if (!out || !data || !marker) {
        *problem = CleanSegmentBadArguments;
        return 0;
    }
    MemorySource memory = {data, size};
    const LzhufSource source = {ReadMemory, &memory};
    std::vector<uint8_t> stream;
    const LzhufSink sink = {AppendToVector, &stream};
    LzhufStreamInfo info;
    if (!EncodeLzhufStream(&source, size, marker, variant, &sink, &info)) {
        *problem = info.problem;
        return 0;
    }
    *problem = CleanSegmentOk;
    out->swap(stream);
    return 1;
}

const char* CleanSegmentProblemText(int problem)
{
    switch (problem) {
    case CleanSegmentOk:
        return "no problem";
    case CleanSegmentBadArguments:
        return "no data, no output, or a marker that is not 1 to 4 different characters";
    case CleanSegmentHeaderHoldsMarker:
        return "no clean encoding exists: the 4-byte length header, which the size fixes, holds the "
               "segment marker";
    case CleanSegmentHeaderStartsMarker:
        return "no clean encoding exists: the 4-byte length header, which the size fixes, ends with "
               "the start of the segment marker and no encoding of the first code bytes avoids the rest";
    case CleanSegmentNoRepair:
        return "no encoding free of the segment marker was found";
    case CleanSegmentNoSuchVariant:
        return "no further encoding free of the segment marker exists";
    case CleanSegmentSourceFailed:
        return "the input ended before its declared size or could not be read";
    case CleanSegmentSinkFailed:
        return "the encoded stream could not be written";
    }
    return "unknown problem";
}
