// The adaptive tree's updates and rebuilds, and the symbol costs read from
// it. The invariants are those written next to HuffTree.
#include "tools/encoder/huffman_tree.h"

namespace encoder {

// Halves every leaf frequency (rounding up), then builds the inner nodes
// again: each new node, the sum of the next two entries, goes into the
// table after every entry that is not above it.
void RebuildHuffTree(HuffTree* t)
{
    int j = 0;
    for (int i = 0; i < kNodeCount; i++) {
        if (t->child[i] >= kNodeCount) {
            t->freq[j] = (uint16_t)((t->freq[i] + 1u) / 2);
            t->child[j] = t->child[i];
            j++;
        }
    }
    for (int i = 0, n = kSymbolCount; n < kNodeCount; i += 2, n++) {
        uint16_t f = (uint16_t)(t->freq[i] + t->freq[i + 1]);
        t->freq[n] = f;
        int k = n - 1;
        while (f < t->freq[k])
            k--;
        k++;
        for (int m = n; m > k; m--) {
            t->freq[m] = t->freq[m - 1];
            t->child[m] = t->child[m - 1];
        }
        t->freq[k] = f;
        t->child[k] = (int16_t)i;
    }
    for (int i = 0; i < kNodeCount; i++) {
        int k = t->child[i];
        t->parent[k] = (int16_t)i;
        if (k < kNodeCount)
            t->parent[k + 1] = (int16_t)i;
    }
}

// The last node from l on whose frequency is below k, given that l's is:
// the end of the run of nodes that share the old frequency k - 1. Short
// runs are scanned, long ones galloped over and halved.
int EndOfRun(const uint16_t* freq, int l, unsigned k)
{
    for (int n = 0; n < 3; n++, l++) {
        if (k <= freq[l + 1])
            return l;
    }
    int lo = l, hi = l + 1;
    for (int step = 1; k > freq[hi];) {
        lo = hi;
        step *= 2;
        hi += step;
        if (hi >= kNodeCount) {
            hi = kNodeCount;
            break;
        }
    }
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (k > freq[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

namespace {

// log2(x) in 1/16 bit, rounded down, for x >= 1: the position of the top
// bit, then four fraction bits by repeated squaring of the mantissa.
uint32_t Log2Sixteenths(uint32_t x)
{
    uint32_t top = 0;
    while (x >> (top + 1))
        top++;
    uint64_t m = top > 16 ? (uint64_t)x >> (top - 16) : (uint64_t)x << (16 - top); // [1, 2) in 1/65536
    uint32_t result = top << 4;
    for (int bit = 3; bit >= 0; bit--) {
        m = (m * m) >> 16;
        if (m >= (2u << 16)) {
            m >>= 1;
            result |= 1u << bit;
        }
    }
    return result;
}

} // namespace

// Every symbol starts with frequency 1; inner nodes pair neighbours from
// the bottom up, so the table is ordered by frequency from the start.
void InitHuffTree(HuffTree* t)
{
    for (int s = 0; s < kSymbolCount; s++) {
        t->freq[s] = 1;
        t->child[s] = (int16_t)(s + kNodeCount);
        t->parent[s + kNodeCount] = (int16_t)s;
    }
    for (int i = 0, j = kSymbolCount; j <= kRoot; i += 2, j++) {
        t->freq[j] = (uint16_t)(t->freq[i] + t->freq[i + 1]);
        t->child[j] = (int16_t)i;
        t->parent[i] = t->parent[i + 1] = (int16_t)j;
    }
    t->freq[kNodeCount] = 0xFFFF;
    t->parent[kRoot] = 0;
}

void SymbolCosts(const HuffTree* t, uint32_t cost[kSymbolCount])
{
    const uint32_t rootLog = Log2Sixteenths(t->freq[kRoot]);
    for (int s = 0; s < kSymbolCount; s++) {
        uint32_t depth = 0;
        const int leaf = t->parent[s + kNodeCount];
        int k = leaf;
        do {
            depth++;
            k = t->parent[k];
        } while (k != kRoot);
        cost[s] = depth * (kCostUnit / 2) + rootLog - Log2Sixteenths(t->freq[leaf]);
    }
}

} // namespace encoder
