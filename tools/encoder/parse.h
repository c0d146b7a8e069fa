// The encoder's parse: which tokens (literals and matches) code a chunk of
// the data most cheaply, under the symbol costs of the adaptive tree as it
// stands at the chunk's start and the exact lengths of the position codes.
#ifndef VELK_TOOLS_ENCODER_PARSE_H
#define VELK_TOOLS_ENCODER_PARSE_H

#include <cstdint>
#include <vector>

#include "tools/encoder/huffman_tree.h"
#include "tools/encoder/match_finder.h"

namespace encoder {

const uint32_t kChunk = 2048;    // positions whose parse is committed per round
const uint32_t kLookahead = 512; // parsed beyond the chunk so its end is not cut blindly

// One parse decision at data position `pos`: length 1 is a literal, 3..60
// a match at `distance` (1..4096).
struct Token {
    uint32_t pos;
    uint16_t length;
    uint16_t distance;
};

// A forbidden decision: the token with this position, length and distance
// may not be chosen again. A list of bans is kept sorted by BanLess.
typedef Token Ban;

// Order by position, then length, then distance.
bool BanLess(const Ban& a, const Ban& b);

bool IsBanned(const std::vector<Ban>& bans, const Token& token);

// What the parse of one chunk works in, kept from chunk to chunk so that
// it is allocated once: for every position of the chunk and its lookahead,
// the cheapest price found to reach it and the last step of that way.
struct ParseScratch {
    std::vector<uint32_t> price;
    std::vector<uint16_t> stepLength;
    std::vector<uint16_t> stepDistance;
    std::vector<Token> path;
};

// Cheapest parse of the data from `start` over a chunk and its lookahead
// (or to the end of the data), with no decision of `bans`; `chosen` gets
// the tokens that start in the chunk (all of them at the end of the data).
// Each match length is weighed at the nearest distance that reaches it.
// A forbidden literal is still taken where no match can stand in, so that
// the parse always reaches its end. Reads the data and finds its matches
// on the way. 0 when the source fails.
int ParseChunk(MatchFinder* finder, const HuffTree* tree, const std::vector<Ban>& bans, ParseScratch* scratch,
               uint32_t start, std::vector<Token>* chosen);

} // namespace encoder

#endif
