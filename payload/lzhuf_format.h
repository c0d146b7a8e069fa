// The LZHUF stream format, as the installer's decoder reads it and the
// image builder's encoder writes it: one stream is a 4-byte little-endian
// length header, then the code bits, most significant bit of each byte
// first.
//
// The text goes through a ring of kRingSize bytes whose positions
// 0..kPrefilled-1 start as spaces and whose writing starts at kPrefilled.
// A symbol is a literal byte (0..255) or a match length (symbol 253 + n for
// n = kMinMatch..kMaxMatch), coded with an adaptive Huffman tree of
// kSymbolCount leaves that both sides keep alike: every leaf starts at
// frequency 1, neighbours pair from the bottom up, a coded symbol counts
// one more on its way to the root, and when the root's frequency reaches
// kMaxFreq the tree is built again from the leaves' halved frequencies
// (rounded up). A match length is followed by its distance less one
// (0..4095): the upper six bits in a code of 3 to 8 bits, then the lower six
// bits as they are.
#ifndef VELK_PAYLOAD_LZHUF_FORMAT_H
#define VELK_PAYLOAD_LZHUF_FORMAT_H

const int kRingSize = 4096;                               // N
const int kMaxMatch = 60;                                 // F
const int kMinMatch = 3;                                  // THRESHOLD + 1
const int kSymbolCount = 256 + kMaxMatch - kMinMatch + 1; // N_CHAR = 314
const int kNodeCount = 2 * kSymbolCount - 1;              // T = 627
const int kRoot = kNodeCount - 1;                         // R = 626
const unsigned kMaxFreq = 0x8000;                         // root frequency that forces a rebuild
const int kPrefilled = kRingSize - kMaxMatch;             // ring positions 0..4035 start as spaces

#endif
