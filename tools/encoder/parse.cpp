// The cost-based parse of one chunk: a shortest path over the chunk's
// positions, every position reached by a literal or by a match of any
// length up to the longest listed there.
#include "tools/encoder/parse.h"

#include <algorithm>

#include "tools/encoder/bit_writer.h"

namespace encoder {

namespace {

// All ones, so any real price is lower and a position that nothing has reached yet is skipped.
const uint32_t kUnreachable = 0xFFFFFFFFu;

// The exact bit length of the position code, scaled by kCostUnit so that it adds to the symbol
// costs.
uint32_t PositionCost(unsigned distance)
{
    return PositionCodeBits(distance) * kCostUnit;
}

} // namespace

// Orders by position, then length, then distance; `bans` must be sorted this way for the binary
// and lower-bound searches below.
bool BanLess(const Ban& a, const Ban& b)
{
    if (a.pos != b.pos)
        return a.pos < b.pos;
    if (a.length != b.length)
        return a.length < b.length;
    return a.distance < b.distance;
}

bool IsBanned(const std::vector<Ban>& bans, const Token& token)
{
    return std::binary_search(bans.begin(), bans.end(), token, BanLess);
}

int ParseChunk(MatchFinder* finder, const HuffTree* tree, const std::vector<Ban>& bans, ParseScratch* scratch,
               uint32_t start, std::vector<Token>* chosen)
{
    const uint32_t size = finder->size;
    // The lookahead lets choices near the chunk's end see what follows; only tokens starting
    // inside the chunk are kept.
    const uint32_t end = (uint32_t)std::min<uint64_t>(size, (uint64_t)start + kChunk + kLookahead);
    const uint32_t width = end - start;
    if (!LoadWindow(finder, end))
        return 0;
    FindMatchesUpTo(finder, end);
    const uint8_t* const data = DataAt(finder, start);
    const uint32_t* const matchList = finder->matchList.data();

    uint32_t symbolCost[kSymbolCount];
    SymbolCosts(tree, symbolCost);

    // price[i] is the cheapest cost found to reach start + i; stepLength and stepDistance hold the
    // last token of that path.
    scratch->price.assign(width + 1, kUnreachable);
    scratch->stepLength.resize(width + 1);
    scratch->stepDistance.resize(width + 1);
    scratch->price[0] = 0;

    // Positions only increase, so this iterator only moves forward.
    std::vector<Ban>::const_iterator ban = std::lower_bound(bans.begin(), bans.end(), Token{start, 0, 0}, BanLess);

    for (uint32_t i = 0; i < width; i++) {
        const uint32_t base = scratch->price[i];
        if (base == kUnreachable)
            continue;
        const uint32_t pos = start + i;
        while (ban != bans.end() && ban->pos < pos)
            ++ban;
        const bool bansHere = ban != bans.end() && ban->pos == pos;
        // `length` carries across the list: lengths rise through it, so each length is priced only
        // at the first, nearest, match that reaches it. For example, a list of 4 at distance 10
        // and then 9 at distance 300 prices lengths up to 4 at distance 10 and lengths 5 to 9 at
        // distance 300.
        uint32_t length = kMinMatch;
        bool matched = false;
        uint32_t* const price = &scratch->price[i];
        uint32_t first, last;
        MatchesAt(finder, pos, &first, &last);
        for (uint32_t m = first; m < last; m++) {
            // Clipped so that no step runs past the window.
            const uint32_t top = std::min(MatchLengthOf(matchList[m]), end - pos);
            const uint32_t distance = MatchDistanceOf(matchList[m]);
            const uint32_t withPosition = base + PositionCost(distance);
            if (!bansHere) {
                for (; length <= top; length++) {
                    uint32_t c = withPosition + symbolCost[253 + length];
                    if (c <= price[length]) {
                        price[length] = c;
                        scratch->stepLength[i + length] = (uint16_t)length;
                        scratch->stepDistance[i + length] = (uint16_t)distance;
                    }
                }
                continue;
            }
            for (; length <= top; length++) {
                if (IsBanned(bans, Token{pos, (uint16_t)length, (uint16_t)distance}))
                    continue;
                // Records that some match here is still allowed.
                matched = true;
                uint32_t c = withPosition + symbolCost[253 + length];
                if (c <= price[length]) {
                    price[length] = c;
                    scratch->stepLength[i + length] = (uint16_t)length;
                    scratch->stepDistance[i + length] = (uint16_t)distance;
                }
            }
        }

        // The literal is dropped only when a match is left, so every position stays reachable and
        // the walk back always finds a path.
        if (!bansHere || !matched || !IsBanned(bans, Token{pos, 1, 0})) {
            uint32_t c = base + symbolCost[data[i]];
            if (c < scratch->price[i + 1]) {
                scratch->price[i + 1] = c;
                scratch->stepLength[i + 1] = 1;
                scratch->stepDistance[i + 1] = 0;
            }
        }
    }

    scratch->path.clear();
    for (uint32_t j = width; j > 0;) {
        Token t = {start + j - scratch->stepLength[j], scratch->stepLength[j], scratch->stepDistance[j]};
        scratch->path.push_back(t);
        j -= t.length;
    }
    chosen->clear();
    for (size_t k = scratch->path.size(); k > 0; k--) {
        const Token& t = scratch->path[k - 1];
        // Stops at the first token starting past the chunk, unless the window reaches the data's
        // end; the last kept token may run into the lookahead.
        if (end < size && t.pos >= start + kChunk)
            break;
        chosen->push_back(t);
    }
    return 1;
}

} // namespace encoder
