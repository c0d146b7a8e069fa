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

// Halves the leaves' counts and builds the inner nodes anew.
void RebuildHuffTree(HuffTree* t);

// The last node from l on whose frequency is below k, given that l's is:
// the end of the run of nodes that share the old frequency k - 1.
int EndOfRun(const uint16_t* freq, int l, unsigned k);

// Counts one more `symbol`, rebuilding the tree first when its root has
// reached kMaxFreq. Inline: it runs once for every symbol written, and its
// climb is the bit writer's inner loop.
//
// Climbs from the symbol's leaf to the root, counting one more at each
// node; a node whose new frequency passes the next node's changes places
// (and subtrees) with the last node of the run that still has its old
// frequency, which keeps the frequencies in order.
inline void UpdateHuffTree(HuffTree* t, int symbol)
{
    if (t->freq[kRoot] == kMaxFreq)
        RebuildHuffTree(t);
    int node = t->parent[symbol + kNodeCount];
    do {
        uint16_t k = ++t->freq[node];
        if (k > t->freq[node + 1]) {
            int l = EndOfRun(t->freq, node + 1, k);
            t->freq[node] = t->freq[l];
            t->freq[l] = k;
            int a = t->child[node];
            t->parent[a] = (int16_t)l;
            if (a < kNodeCount)
                t->parent[a + 1] = (int16_t)l;
            int b = t->child[l];
            t->child[l] = (int16_t)a;
            t->parent[b] = (int16_t)node;
            if (b < kNodeCount)
                t->parent[b + 1] = (int16_t)node;
            t->child[node] = (int16_t)b;
            node = l;
        }
        node = t->parent[node];
    } while (node != 0);
}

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
