// The streaming encoder of one segment: the chunk loop that parses and
// codes the data chunk by chunk and hands the stream out as it becomes
// final, the marker repairs of a clean segment, and its variants (which
// the packer uses to steer the payload's CRC).
//
// Without a marker every chunk's finished bytes go out at once. With one,
// the encoder keeps a mark (tree and writer state) at each of the last
// kRetainedChunks chunk starts, with the decisions and match lists from the
// oldest of them on; an occurrence of the marker in the code is repaired
// by forbidding a decision at or before it and coding again from that
// decision's chunk (segment_stream_repair.cpp). When a chunk falls out of
// that reach, the bytes coded before the new oldest mark go out. Repairs
// and variants (segment_stream_variants.cpp) never reach further back than
// the oldest mark.
#ifndef VELK_TOOLS_ENCODER_SEGMENT_STREAM_H
#define VELK_TOOLS_ENCODER_SEGMENT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tools/encoder/bit_writer.h"
#include "tools/encoder/huffman_tree.h"
#include "tools/encoder/lzhuf_encoder.h"
#include "tools/encoder/match_finder.h"
#include "tools/encoder/parse.h"

namespace encoder {

const size_t kRetainedChunks = 32; // chunk marks that a repair can go back to

// Encoder state at the start of one chunk, to code again from there.
struct ChunkMark {
    uint32_t pos;
    uint32_t tokenIndex; // counted from the first token of the stream
    uint64_t byteCount;  // finished stream bytes
    uint8_t pending;
    int pendingBits;
    HuffTree tree;
};

// One encoding.
//
// Invariants, between chunks:
//  - marks are the starts of the latest chunks coded, in order; after a
//    rewind to a mark, those behind it are gone and coding goes on from
//    it. Without a marker only marks[0], the stream's start, is kept, and
//    the finder's keepFrom is the start of the chunk being parsed. With
//    one, at most kRetainedChunks marks are kept (unless holdAll), and
//    keepFrom is marks.front().pos.
//  - tokens[i] is decision tokenBase + i of the stream, and tokenBit[i] the
//    stream bit offset where its code starts; with a marker they hold
//    every decision from marks.front() on (and possibly some before), and
//    none without.
//  - bans is sorted by BanLess.
//  - The sink has had the stream bytes before handedOut, and crc is the
//    CRC-32 register over them. writer.base <= handedOut: the writer still
//    holds up to kKeptHandedOut bytes of them (a marker of four bytes that
//    ends in the bytes held back can begin there), usually more until it
//    drops them. With a marker, handedOut is at most the oldest mark's
//    byteCount: nothing a repair can change has gone out.
//  - holdAll is set while variants are made: no mark is dropped and
//    nothing more goes to the sink until the end.
struct EncoderRun {
    MatchFinder finder;
    ParseScratch parse;
    HuffTree tree;
    BitWriter writer;
    // Repair bookkeeping, kept only with a marker to avoid.
    std::vector<Ban> bans;
    std::vector<Token> tokens;
    std::vector<uint64_t> tokenBit;
    uint32_t tokenBase;
    std::deque<ChunkMark> marks;
    bool holdAll;
    // The sink and what it has been given.
    const LzhufSink* sink;
    uint64_t handedOut;
    uint32_t crc;
    // The marker to avoid; markerLength 0: none.
    const char* marker;
    size_t markerLength;
    unsigned attempts;   // decisions forbidden so far, at most kMaxCleanAttempts
    size_t lowestRewind; // lowest chunk mark rewound to, for the variants
    bool extraByte;      // the clean default stream ends with a byte after its code
    int problem;         // why the encoding failed (CleanSegmentProblem)
};

// ---- The chunk loop (segment_stream.cpp) ----

// A run at the start of `size` bytes of `source`, the length header
// written, nothing handed out. `marker` has `markerLength` bytes (0: none).
void StartRun(EncoderRun* run, const LzhufSource* source, uint32_t size, const char* marker,
              size_t markerLength, const LzhufSink* sink);

// Codes from the last chunk mark to the end of the data, repairing every
// marker occurrence as its chunk is coded. 0 when a repair is impossible or
// the source or sink fails (`problem` says which).
int EncodeRest(EncoderRun* run);

// Puts the encoder back to the start of the chunk of marks[index] and drops
// everything coded after it.
void RewindToMark(EncoderRun* run, size_t index);

// Hands the stream bytes before stream offset `end` that the sink has not
// had yet to it. 0 when the sink refuses them.
int HandOut(EncoderRun* run, uint64_t end);

// The end of the finished stream from the writer's first byte on: its
// coded bytes and the last partial byte, whose spare low bits (never read
// by the decoder) are `pad`.
void FinishStream(const EncoderRun* run, unsigned pad, std::vector<uint8_t>* out);

// Number of values the spare bits of the last byte can take (1: none).
unsigned PadCount(const EncoderRun* run);

// Index, within the decisions held, of the first one from the oldest mark
// on: no decision before it can be changed any more.
long OldestChangeable(const EncoderRun* run);

// ---- Marker repairs (segment_stream_repair.cpp) ----

const uint64_t kNowhere = ~(uint64_t)0;

// Stream offset of the last byte of the first marker occurrence that
// begins at or after stream offset `from`, in the bytes `s` of a stream
// whose byte `base` is s[0]; kNowhere when there is none.
uint64_t FindMarker(const std::vector<uint8_t>& s, uint64_t base, uint64_t from, const char* marker,
                    size_t markerLength);

// A decision that can be forbidden: a match (a literal can always replace
// it) or a literal where a match is available, and not forbidden already.
bool CanBan(const EncoderRun* run, const Token& t);

// Forbids the last decision whose code starts at or before stream bit
// `bit` (or the nearest earlier one that can be forbidden) and rewinds to
// the start of its chunk. 0 when nothing from the oldest mark on can be
// changed or the attempts are used up.
int BanAtBit(EncoderRun* run, uint64_t bit);

// Whether the end `s` of a finished stream (FinishStream) ends clean: no
// marker through its last byte and no marker prefix at its very end (what
// comes before was checked as it was coded).
bool EndsClean(const EncoderRun* run, const std::vector<uint8_t>& s);

// The first value from `from` on of one byte more after the code of the
// stream's end `s` (FinishStream) that leaves the end clean, put there;
// 256 when none does (`s` is left as it was). The decoder stops at the
// declared length and never reads it.
unsigned CleanExtraByte(const EncoderRun* run, std::vector<uint8_t>* s, unsigned from);

// Codes the rest (EncodeRest) and makes the end clean too. The spare bits
// of the last byte are tried first; only then is a decision forbidden.
// When no decision is left to forbid (the code of a file of a byte or two
// has no other parse: a lone 0xBF codes as "K") and all that is wrong is a
// marker prefix at the very end, one byte more after the code cuts it off,
// where `extraByteAllowed`. `out` gets the stream's end (FinishStream, and
// that byte).
int FinishClean(EncoderRun* run, std::vector<uint8_t>* out, bool extraByteAllowed);

// ---- Variants (segment_stream_variants.cpp) ----

// Turns the end of the clean default stream in `stream` into that of
// variant `variant` (> 0). 0 when there are fewer variants.
int MakeVariant(EncoderRun* run, unsigned variant, std::vector<uint8_t>* stream);

} // namespace encoder

#endif
