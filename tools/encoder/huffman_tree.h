// The encoder's adaptive Huffman tree: the tree of the stream format
// (payload/lzhuf_format.h), kept exactly as the decoder keeps it, so that a
// symbol's code here is the code the decoder walks, and the parse's symbol
// costs read from it.
#ifndef VELK_TOOLS_ENCODER_HUFFMAN_TREE_H
#define VELK_TOOLS_ENCODER_HUFFMAN_TREE_H

#include <cstdint>

#include "payload/lzhuf_format.h"

namespace encoder {

// The tree as a table of kNodeCount nodes, the root at kRoot.
//
// Invariants, between symbols:
//  - freq[0..kNodeCount-1] never decreases from one node to the next (the
//    sibling property); freq[kNodeCount] is a sentinel (0xFFFF) above every
//    node, which ends every search for a larger frequency. An inner node
//    weighs the sum of its children.
//  - child[j] is an inner node's first child (the second is child[j] + 1),
//    or kNodeCount + s for the leaf of symbol s.
//  - parent[n] is the node above node n, for n below kNodeCount;
//    parent[kNodeCount + s] is the node that holds the leaf of symbol s.
//    parent[kRoot] is 0, which marks the root on a climb.
//  - freq[kRoot] is at most kMaxFreq; once it gets there, the next count
//    rebuilds the tree first (UpdateHuffTree), as the decoder does.
struct HuffTree {
    uint16_t freq[kNodeCount + 1];
    int16_t child[kNodeCount];
    int16_t parent[kNodeCount + kSymbolCount];
};

// The tree at the start of a stream.
void InitHuffTree(HuffTree* t);

// Counts one more `symbol`, rebuilding the tree first when its root has
// reached kMaxFreq.
void UpdateHuffTree(HuffTree* t, int symbol);

// Parse costs are in 1/32 bit.
const uint32_t kCostUnit = 32;

// Parse cost of every symbol under the tree as it stands: the mean of the
// depth of its leaf (the length of its code now) and the information
// content of its frequency, log2(root / leaf frequency). Depths are whole
// bits and move in steps as the tree adapts during a chunk; the frequency
// says where between the steps a symbol stands. (Either alone parses a
// little worse.) Integers only, so that every machine parses alike.
void SymbolCosts(const HuffTree* t, uint32_t cost[kSymbolCount]);

} // namespace encoder

#endif
