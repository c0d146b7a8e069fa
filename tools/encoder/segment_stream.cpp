// The chunk loop: parse a chunk, code its tokens with the adaptive tree,
// and either hand the finished bytes out at once (no marker) or keep a
// mark at each chunk start and search each chunk's new bytes for the
// marker, repairing an occurrence at once (segment_stream_repair.cpp), so
// that a repair costs about one chunk rather than the rest of the stream.
#include "tools/encoder/segment_stream.h"

#include <algorithm>

#include "payload/crc32.h"

namespace encoder {

namespace {

// Handed-out bytes kept in the writer: a marker of up to four bytes that
// ends in the bytes held back can begin in them.
const size_t kKeptHandedOut = 3;

ChunkMark MarkHere(const EncoderRun* run, uint32_t pos)
{
    ChunkMark m;
    m.pos = pos;
    m.tokenIndex = run->tokenBase + (uint32_t)run->tokens.size();
    m.byteCount = ByteCount(&run->writer);
    m.pending = run->writer.pending;
    m.pendingBits = run->writer.pendingBits;
    m.tree = run->tree;
    return m;
}

inline void PutToken(EncoderRun* run, const Token& token)
{
    if (token.length == 1) {
        PutSymbol(&run->tree, &run->writer, *DataAt(&run->finder, token.pos));
        return;
    }
    PutSymbol(&run->tree, &run->writer, 253 + token.length);
    PutPosition(&run->writer, token.distance);
}

// Forgets the decisions before decision `index` of the stream, once they
// are half those held or more.
void DropTokensBefore(EncoderRun* run, uint32_t index)
{
    const size_t k = index - run->tokenBase;
    if (k == 0 || 2 * k < run->tokens.size())
        return;
    run->tokens.erase(run->tokens.begin(), run->tokens.begin() + k);
    run->tokenBit.erase(run->tokenBit.begin(), run->tokenBit.begin() + k);
    run->tokenBase = index;
}

// Lets the oldest chunk marks go while more than kRetainedChunks are kept
// (never while holdAll): nothing can change what was coded before the
// oldest mark that stays, so it goes to the sink, and the decisions and
// match lists before it are no longer needed. 0 when the sink refuses the
// bytes.
int DropOldestMarks(EncoderRun* run)
{
    if (run->holdAll || run->marks.size() <= kRetainedChunks)
        return 1;
    while (run->marks.size() > kRetainedChunks)
        run->marks.pop_front();
    const ChunkMark& oldest = run->marks.front();
    run->finder.keepFrom = oldest.pos;
    DropMatchesBefore(&run->finder, oldest.pos);
    DropTokensBefore(run, oldest.tokenIndex);
    return HandOut(run, oldest.byteCount);
}

// Parses the chunk at `pos`; the source's failure is the run's problem.
int Parse(EncoderRun* run, uint32_t pos, std::vector<Token>* chosen)
{
    if (ParseChunk(&run->finder, &run->tree, run->bans, &run->parse, pos, chosen))
        return 1;
    run->problem = CleanSegmentSourceFailed;
    return 0;
}

} // namespace

void StartRun(EncoderRun* run, const LzhufSource* source, uint32_t size, const char* marker,
              size_t markerLength, const LzhufSink* sink)
{
    run->marker = marker;
    run->markerLength = markerLength;
    run->attempts = 0;
    run->lowestRewind = 0;
    run->extraByte = false;
    run->problem = CleanSegmentOk;
    run->tokenBase = 0;
    run->holdAll = false;
    StartMatchFinder(&run->finder, source, size);
    InitHuffTree(&run->tree);
    run->writer.base = 0;
    for (int b = 0; b < 4; b++)
        run->writer.bytes.push_back((uint8_t)(size >> (8 * b)));
    run->writer.pending = 0;
    run->writer.pendingBits = 0;
    run->sink = sink;
    run->handedOut = 0;
    run->crc = kCrc32Initial;
    run->marks.push_back(MarkHere(run, 0));
}

int EncodeRest(EncoderRun* run)
{
    const uint32_t size = run->finder.size;
    std::vector<Token> chosen;
    uint32_t pos = run->marks.back().pos;
    bool atMark = true;
    while (pos < size) {
        if (run->markerLength == 0) {
            run->finder.keepFrom = pos;
            DropMatchesBefore(&run->finder, pos);
            if (!Parse(run, pos, &chosen))
                return 0;
            for (size_t k = 0; k < chosen.size(); k++)
                PutToken(run, chosen[k]);
            pos = chosen.back().pos + chosen.back().length;
            if (!HandOut(run, ByteCount(&run->writer)))
                return 0;
            continue;
        }
        if (!atMark) {
            run->marks.push_back(MarkHere(run, pos));
            if (!DropOldestMarks(run))
                return 0;
        }
        atMark = false;
        const uint64_t chunkBytes = ByteCount(&run->writer);
        if (!Parse(run, pos, &chosen))
            return 0;
        for (size_t k = 0; k < chosen.size(); k++) {
            run->tokenBit.push_back(BitPosition(&run->writer));
            run->tokens.push_back(chosen[k]);
            PutToken(run, chosen[k]);
        }
        pos = chosen.back().pos + chosen.back().length;
        const uint64_t from = chunkBytes >= run->markerLength ? chunkBytes - (run->markerLength - 1) : 0;
        const uint64_t bad = FindMarker(run->writer.bytes, run->writer.base, from, run->marker, run->markerLength);
        if (bad == kNowhere)
            continue;
        // An occurrence that begins in the length header can only be
        // avoided through the first code bytes; when that fails, no clean
        // encoding exists for this length.
        const bool fromHeader = bad + 1 < 4 + run->markerLength;
        if (bad < 4 || !BanAtBit(run, bad * 8 + 7)) {
            run->problem = fromHeader ? CleanSegmentHeaderStartsMarker : CleanSegmentNoRepair;
            return 0;
        }
        pos = run->marks.back().pos;
        atMark = true;
    }
    return 1;
}

void RewindToMark(EncoderRun* run, size_t index)
{
    run->marks.resize(index + 1);
    run->lowestRewind = std::min(run->lowestRewind, index);
    const ChunkMark& m = run->marks[index];
    run->tree = m.tree;
    run->writer.bytes.resize((size_t)(m.byteCount - run->writer.base));
    run->writer.pending = m.pending;
    run->writer.pendingBits = m.pendingBits;
    run->tokens.resize(m.tokenIndex - run->tokenBase);
    run->tokenBit.resize(m.tokenIndex - run->tokenBase);
}

int HandOut(EncoderRun* run, uint64_t end)
{
    BitWriter* w = &run->writer;
    if (end > run->handedOut) {
        const uint8_t* bytes = &w->bytes[(size_t)(run->handedOut - w->base)];
        const size_t count = (size_t)(end - run->handedOut);
        if (!run->sink->write(run->sink->context, bytes, count)) {
            run->problem = CleanSegmentSinkFailed;
            return 0;
        }
        run->crc = Crc32Update(run->crc, bytes, count);
        run->handedOut = end;
    }
    // Bytes handed out leave the writer once they are half its bytes or
    // more, so that dropping them costs a constant per byte.
    const size_t done = (size_t)(run->handedOut - w->base);
    if (done > kKeptHandedOut && 2 * done >= w->bytes.size()) {
        const size_t drop = done - kKeptHandedOut;
        w->bytes.erase(w->bytes.begin(), w->bytes.begin() + drop);
        w->base += drop;
    }
    return 1;
}

void FinishStream(const EncoderRun* run, unsigned pad, std::vector<uint8_t>* out)
{
    *out = run->writer.bytes;
    if (run->writer.pendingBits > 0)
        out->push_back((uint8_t)(run->writer.pending | (pad & ((1u << (8 - run->writer.pendingBits)) - 1))));
}

unsigned PadCount(const EncoderRun* run)
{
    return run->writer.pendingBits > 0 ? 1u << (8 - run->writer.pendingBits) : 1u;
}

long OldestChangeable(const EncoderRun* run)
{
    return (long)(run->marks.front().tokenIndex - run->tokenBase);
}

} // namespace encoder
