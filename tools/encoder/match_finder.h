// The encoder's match finder: the text window that the input comes into,
// and a binary search tree over it that lists, for every data position,
// the longest match at each of a few increasing lengths, each at the
// nearest distance met. It runs ahead of the parse only as far as the
// parse looks.
//
// The text is the stream format's ring prefix of kPrefilled spaces, then
// the data, so that distances into the pre-filled ring come out naturally
// and nothing ever refers to ring positions kPrefilled..kRingSize-1 before
// they are written. A data position is a position in the data; a text
// position is kPrefilled more; a window position is a text position less
// the window's base.
#ifndef VELK_TOOLS_ENCODER_MATCH_FINDER_H
#define VELK_TOOLS_ENCODER_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "payload/lzhuf_format.h"
#include "tools/encoder/lzhuf_encoder.h"

namespace encoder {

// Input read from the source at a time.
const uint32_t kReadBlock = 65536;

// One match of a list: length << 12 | (distance - 1).
inline uint32_t MatchLengthOf(uint32_t match)
{
    return match >> 12;
}
inline uint32_t MatchDistanceOf(uint32_t match)
{
    return (match & 0xFFF) + 1;
}

// Invariants:
//  - window[i] is text position windowBase + i. windowBase is a multiple
//    of twice the ring size (the tree's slots, see match_finder.cpp), so
//    that a position keeps its tree slot when the window slides. The
//    window holds the text from what the finder or the parse can still
//    reach (the text one ring behind `inserted`, and data position
//    keepFrom on) up to what has been read from the source.
//  - keepFrom is set by the finder's user: the parse never again reads data
//    before it.
//  - head and son hold window positions: the last position taken in for
//    each hash of three bytes, and each taken-in position's two subtrees.
//    The finder has taken in every window position before `inserted`.
//  - The match lists of data positions matchBase.. (every position that
//    has been taken in, up to `inserted`) lie in matchList:
//    matchStart[pos - matchBase] is the first entry of pos, and the last
//    element of matchStart ends the list of the last position. A list
//    holds matches of increasing length. matchCount entries are in use;
//    after them there is room for one more list.
//  - Lists before keepFrom are dropped now and then (DropMatchesBefore), so
//    the lists held stay within about one chunk without a marker, and
//    within twice the encoder's retained chunks with one.
struct MatchFinder {
    const LzhufSource* source;
    uint32_t size; // data bytes in all
    std::vector<uint8_t> window;
    uint64_t windowBase;
    uint32_t keepFrom;
    std::unique_ptr<int32_t[]> head;
    std::unique_ptr<int32_t[]> son;
    uint32_t inserted;
    uint32_t matchBase;
    std::vector<uint32_t> matchStart;
    std::vector<uint32_t> matchList;
    size_t matchCount;
};

// An empty window, with the prefix taken in, for `size` bytes of `source`.
void StartMatchFinder(MatchFinder* f, const LzhufSource* source, uint32_t size);

// Makes the window hold the text that finding the matches of the data
// positions before `end` reads: up to kMaxMatch positions beyond, or to the
// end of the text. 0 when the source gives less than it owes.
int LoadWindow(MatchFinder* f, uint32_t end);

// Takes the text in up to data position `end` (exclusive), listing the
// matches of every data position on the way; the prefix goes in unlisted.
// The window must hold the text they read (LoadWindow).
void FindMatchesUpTo(MatchFinder* f, uint32_t end);

// Forgets the match lists of the data positions before `pos`, once they
// are half the lists held or more, so that forgetting costs a constant per
// position.
void DropMatchesBefore(MatchFinder* f, uint32_t pos);

// The data from data position `pos` on, as far as the window holds it.
inline const uint8_t* DataAt(const MatchFinder* f, uint32_t pos)
{
    return &f->window[(size_t)(kPrefilled + (uint64_t)pos - f->windowBase)];
}

// The match list of data position `pos`: [*first, *last) in matchList.
inline void MatchesAt(const MatchFinder* f, uint32_t pos, uint32_t* first, uint32_t* last)
{
    *first = f->matchStart[pos - f->matchBase];
    *last = f->matchStart[pos - f->matchBase + 1];
}

} // namespace encoder

#endif
