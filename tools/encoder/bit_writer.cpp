// Bits into bytes, symbols and positions into bits.
#include "tools/encoder/bit_writer.h"

namespace encoder {

const uint8_t kPositionCodeLength[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

// The code of the upper six bits of a position, top-aligned in a byte.
const uint8_t kPositionCode[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68,
    0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC,
    0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE,
    0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

} // namespace

// A byte at a time: what fills the pending byte, then whole bytes, then
// the rest into the pending byte.
void PutBits(BitWriter* w, uint32_t value, int count)
{
    int room = 8 - w->pendingBits;
    while (count >= room) {
        count -= room;
        w->bytes.push_back((uint8_t)(w->pending | ((value >> count) & ((1u << room) - 1))));
        w->pending = 0;
        w->pendingBits = 0;
        room = 8;
    }
    if (count > 0) {
        w->pending = (uint8_t)(w->pending | (value & ((1u << count) - 1)) << (room - count));
        w->pendingBits += count;
    }
}

// The code is written root first. The path from the leaf up gives the
// code's bits from its last to its first, so collecting them from the
// bottom of a word up leaves the code in the word as it is written. Codes
// longer than a word (which no tree of this weight has) go bit by bit.
void PutSymbol(HuffTree* t, BitWriter* w, int symbol)
{
    uint64_t code = 0;
    int depth = 0;
    int k = t->parent[symbol + kNodeCount];
    do {
        if (depth == 64)
            break;
        code |= (uint64_t)(k & 1) << depth;
        depth++;
        k = t->parent[k];
    } while (k != kRoot);
    if (k == kRoot) {
        if (depth > 32)
            PutBits(w, (uint32_t)(code >> 32), depth - 32);
        PutBits(w, (uint32_t)code, depth < 32 ? depth : 32);
    } else {
        uint8_t path[kNodeCount];
        depth = 0;
        k = t->parent[symbol + kNodeCount];
        do {
            path[depth++] = (uint8_t)(k & 1);
            k = t->parent[k];
        } while (k != kRoot);
        while (depth > 0)
            PutBits(w, path[--depth], 1);
    }
    UpdateHuffTree(t, symbol);
}

void PutPosition(BitWriter* w, unsigned distance)
{
    const unsigned p = distance - 1u;
    const unsigned upper = p >> 6;
    const int length = kPositionCodeLength[upper];
    PutBits(w, (uint32_t)kPositionCode[upper] >> (8 - length), length);
    PutBits(w, p & 0x3F, 6);
}

} // namespace encoder
