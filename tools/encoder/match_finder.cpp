// The binary-tree match finder. Every position is inserted at the root of
// the tree of its hash chain (three bytes), and the search on the way down
// meets older and older nodes; each match longer than all before it is
// listed at the nearest distance it was met. Tree nodes live in slots by
// window position modulo kSlots, a power of two larger than the ring; a
// node further back than the ring is cut off before it is reached, so a
// slot is reused only when nothing can lead to it.
#include "tools/encoder/match_finder.h"

#include <algorithm>
#include <cstring>

namespace encoder {

namespace {

const int kMatchCycles = 128; // tree nodes visited per position
const int kHashBits = 16;
const uint32_t kWindow = kRingSize; // distances 1..4096
const uint32_t kSlots = 2 * kRingSize;
const int32_t kNone = -1;
const size_t kHeads = (size_t)1 << kHashBits; // hash chains
const size_t kLinks = 2 * (size_t)kSlots;     // two links per tree slot

// Bytes in little-endian order, so that the first of them is the lowest.
inline uint64_t LoadLittleEndian64(const uint8_t* p)
{
    return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24 |
           (uint64_t)p[4] << 32 | (uint64_t)p[5] << 40 | (uint64_t)p[6] << 48 | (uint64_t)p[7] << 56;
}

// How far a and b agree from `len` on, up to `limit`: eight bytes at a
// time, the first difference found from the lowest non-zero byte of the
// two words' XOR.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit)
{
    while (len + 8 <= limit) {
        uint64_t x = LoadLittleEndian64(a + len) ^ LoadLittleEndian64(b + len);
        if (x != 0) {
            if ((x & 0xFFFFFFFFu) == 0) {
                len += 4;
                x >>= 32;
            }
            if ((x & 0xFFFF) == 0) {
                len += 2;
                x >>= 16;
            }
            if ((x & 0xFF) == 0)
                len += 1;
            return len;
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

// Inserts position `pos` of `text` at the root of the tree that starts at
// `match`, searching it on the way down: nodes met further down are older,
// and each match longer than all before it goes into `found` as
// length << 12 | (distance - 1). Returns how many.
int SearchTree(int32_t* son, const uint8_t* text, uint32_t pos, int32_t match, uint32_t limit,
               uint32_t* found)
{
    const uint8_t* const cur = text + pos;
    int32_t* ptr0 = son + 2 * (size_t)(pos & (kSlots - 1)) + 1;
    int32_t* ptr1 = son + 2 * (size_t)(pos & (kSlots - 1));
    uint32_t len0 = 0, len1 = 0, best = kMinMatch - 1;
    int count = 0;
    for (int cycles = kMatchCycles;; cycles--) {
        const uint32_t delta = pos - (uint32_t)match;
        if (match == kNone || delta > kWindow || cycles == 0) {
            *ptr0 = *ptr1 = kNone;
            return count;
        }
        int32_t* const pair = son + 2 * (size_t)((uint32_t)match & (kSlots - 1));
        const uint8_t* const cand = text + (uint32_t)match;
        uint32_t len = len0 < len1 ? len0 : len1;
        if (cand[len] == cur[len]) {
            len = MatchLength(cand, cur, len + 1, limit);
            if (len > best) {
                best = len;
                found[count++] = len << 12 | (delta - 1);
            }
            if (len == limit) {
                *ptr1 = pair[0];
                *ptr0 = pair[1];
                return count;
            }
        }
        if (cand[len] < cur[len]) {
            *ptr1 = match;
            ptr1 = pair + 1;
            match = *ptr1;
            len1 = len;
        } else {
            *ptr0 = match;
            ptr0 = pair;
            match = *ptr0;
            len0 = len;
        }
    }
}

// Hash chain of the three bytes at `cur`.
inline uint32_t HashAt(const uint8_t* cur)
{
    return ((uint32_t)cur[0] | (uint32_t)cur[1] << 8 | (uint32_t)cur[2] << 16) * 2654435761u >> (32 - kHashBits);
}

// Drops the front of the window that nothing can reach any more: what lies
// before both keepFrom and the finder's reach (one ring behind the next
// position it takes in), in whole cycles of tree slots, once that is a
// read block or more. Tree links to dropped positions become kNone: they
// lay beyond the ring already, where the search stops as it does at kNone.
void SlideWindow(MatchFinder* f)
{
    const uint64_t parse = kPrefilled + (uint64_t)f->keepFrom - f->windowBase;
    const uint64_t finder = f->inserted > kWindow ? f->inserted - kWindow : 0;
    const uint32_t shift = (uint32_t)(std::min(parse, finder) & ~(uint64_t)(kSlots - 1));
    if (shift < kReadBlock)
        return;
    f->window.erase(f->window.begin(), f->window.begin() + shift);
    f->windowBase += shift;
    f->inserted -= shift;
    const int32_t dropped = (int32_t)shift;
    for (size_t i = 0; i < kHeads; i++)
        f->head[i] = f->head[i] >= dropped ? f->head[i] - dropped : kNone;
    for (size_t i = 0; i < kLinks; i++)
        f->son[i] = f->son[i] >= dropped ? f->son[i] - dropped : kNone;
}

} // namespace

void StartMatchFinder(MatchFinder* f, const LzhufSource* source, uint32_t size)
{
    f->source = source;
    f->size = size;
    f->window.assign(kPrefilled, ' ');
    f->windowBase = 0;
    f->keepFrom = 0;
    // Every link starts as kNone, whose bytes are all ones.
    f->head.reset(new int32_t[kHeads]);
    f->son.reset(new int32_t[kLinks]);
    memset(f->head.get(), 0xFF, kHeads * sizeof(int32_t));
    memset(f->son.get(), 0xFF, kLinks * sizeof(int32_t));
    // The prefix positions whose strings lie wholly within the prefix all
    // hold the same string of spaces: each one, taken in, finds the one
    // before it as a whole match and takes over its node and children, so
    // after them the tree holds the last one alone. It is put there at
    // once; the prefix positions after it are taken in as usual, since
    // their strings reach into the data.
    const uint32_t lastAllSpaces = kPrefilled - kMaxMatch;
    f->head[HashAt(f->window.data() + lastAllSpaces)] = (int32_t)lastAllSpaces;
    f->inserted = lastAllSpaces + 1;
    f->matchBase = 0;
    f->matchStart.assign(1, 0);
    f->matchList.clear();
    f->matchCount = 0;
}

int LoadWindow(MatchFinder* f, uint32_t end)
{
    const uint64_t textEnd = kPrefilled + (uint64_t)f->size;
    const uint64_t need = std::min<uint64_t>(textEnd, kPrefilled + (uint64_t)end + kMaxMatch);
    while (f->windowBase + f->window.size() < need) {
        SlideWindow(f);
        const size_t have = f->window.size();
        const size_t want = (size_t)std::min<uint64_t>(kReadBlock, textEnd - (f->windowBase + have));
        f->window.resize(have + want);
        for (size_t got = 0; got < want;) {
            const size_t n = f->source->read(f->source->context, &f->window[have + got], want - got);
            if (n == 0 || n > want - got) {
                f->window.resize(have + got);
                return 0;
            }
            got += n;
        }
    }
    return 1;
}

void FindMatchesUpTo(MatchFinder* f, uint32_t end)
{
    const uint64_t total = kPrefilled + (uint64_t)f->size - f->windowBase; // the text's end
    const uint32_t stop = (uint32_t)(kPrefilled + (uint64_t)end - f->windowBase);
    const uint32_t firstListed = f->windowBase < kPrefilled ? (uint32_t)(kPrefilled - f->windowBase) : 0;
    const uint8_t* const text = f->window.data();
    int32_t* const head = f->head.get();
    int32_t* const son = f->son.get();
    for (uint32_t pos = f->inserted; pos < stop; pos++) {
        // The list is found straight into the room after the lists held
        // (a prefix position's is left there unused).
        if (f->matchList.size() < f->matchCount + kMaxMatch)
            f->matchList.resize(2 * (f->matchCount + kMaxMatch));
        uint32_t* const found = &f->matchList[f->matchCount];
        const uint32_t limit = (uint32_t)std::min<uint64_t>(kMaxMatch, total - pos);
        int count = 0;
        if (limit >= (uint32_t)kMinMatch) {
            const uint8_t* const cur = text + pos;
            const uint32_t h = HashAt(cur);
            const int32_t match = head[h];
            head[h] = (int32_t)pos;
            count = SearchTree(son, text, pos, match, limit, found);
        }
        if (pos >= firstListed) {
            f->matchCount += (size_t)count;
            f->matchStart.push_back((uint32_t)f->matchCount);
        }
    }
    f->inserted = std::max(f->inserted, stop);
}

void DropMatchesBefore(MatchFinder* f, uint32_t pos)
{
    if (pos <= f->matchBase)
        return;
    const size_t k = pos - f->matchBase;
    if (2 * k < f->matchStart.size())
        return;
    const uint32_t first = f->matchStart[k];
    f->matchStart.erase(f->matchStart.begin(), f->matchStart.begin() + k);
    for (size_t i = 0; i < f->matchStart.size(); i++)
        f->matchStart[i] -= first;
    uint32_t* const list = f->matchList.data();
    std::copy(list + first, list + f->matchCount, list);
    f->matchCount -= first;
    f->matchBase = pos;
}

} // namespace encoder
