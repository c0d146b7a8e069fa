// The stream being written: bits collected into bytes, the symbols' codes
// from the adaptive tree, and the position codes.
#ifndef VELK_TOOLS_ENCODER_BIT_WRITER_H
#define VELK_TOOLS_ENCODER_BIT_WRITER_H

#include <cstdint>
#include <vector>

#include "tools/encoder/huffman_tree.h"

namespace encoder {

// bytes[i] is stream byte base + i: a few bytes already handed out (to find
// a marker that begins in them), then the finished bytes still held back.
// `pending` holds the byte being filled, its `pendingBits` (0..7) from the
// top bit down and zeros below them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t base;
    uint8_t pending;
    int pendingBits;
};

// Appends the low `count` bits of `value` (at most 32), most significant
// first.
void PutBits(BitWriter* w, uint32_t value, int count);

// Writes the code of `symbol` under the tree as it stands, then counts the
// symbol in the tree.
void PutSymbol(HuffTree* t, BitWriter* w, int symbol);

// Writes the position code of a match at `distance` (1..kRingSize).
void PutPosition(BitWriter* w, unsigned distance);

// Length in bits of the code of the upper six bits of a position.
extern const uint8_t kPositionCodeLength[64];

// Bits that the position code of `distance` takes.
inline uint32_t PositionCodeBits(unsigned distance)
{
    return kPositionCodeLength[(distance - 1) >> 6] + 6u;
}

// Stream bit offset where the next bit goes.
inline uint64_t BitPosition(const BitWriter* w)
{
    return (w->base + w->bytes.size()) * 8 + (uint64_t)w->pendingBits;
}

// Finished stream bytes so far.
inline uint64_t ByteCount(const BitWriter* w)
{
    return w->base + w->bytes.size();
}

} // namespace encoder

#endif
