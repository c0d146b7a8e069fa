// Marker repairs. The payload marker must not appear in a segment, and a
// segment must not end with a proper prefix of it. An occurrence in the
// code is repaired by forbidding one parse decision at or before its last
// byte and coding again from the chunk that holds that decision (the chunk
// loop does so as each chunk is coded). At the end the spare bits of the
// last byte are tried first (the decoder ignores them); a stream whose
// code has no decision left to forbid and ends with a marker prefix (a
// file of a byte or two) gets one byte more after its code, which the
// decoder, done at the declared length, never reads.
#include "tools/encoder/segment_stream.h"

#include <algorithm>
#include <cstring>

namespace encoder {

namespace {

const unsigned kMaxCleanAttempts = 1000; // forbidden decisions per segment

bool EndsWithMarkerPrefix(const std::vector<uint8_t>& s, const char* marker, size_t markerLength)
{
    for (size_t k = std::min(markerLength - 1, s.size()); k > 0; k--) {
        if (memcmp(&s[s.size() - k], marker, k) == 0)
            return true;
    }
    return false;
}

// Forbids decision `index` of those held (or the nearest earlier one that
// can be forbidden) and rewinds to the start of its chunk. 0 when nothing
// from the oldest mark on can be changed or the attempts are used up.
int BanToken(EncoderRun* run, long index)
{
    const long oldest = OldestChangeable(run);
    while (index >= oldest && !CanBan(run, run->tokens[(size_t)index]))
        index--;
    if (index < oldest || ++run->attempts > kMaxCleanAttempts)
        return 0;
    const Token t = run->tokens[(size_t)index];
    run->bans.insert(std::upper_bound(run->bans.begin(), run->bans.end(), t, BanLess), t);
    const uint32_t decision = run->tokenBase + (uint32_t)index;
    size_t mark = 0;
    while (mark + 1 < run->marks.size() && run->marks[mark + 1].tokenIndex <= decision)
        mark++;
    RewindToMark(run, mark);
    return 1;
}

// Stream offset where the marker through the last byte, or the marker
// prefix at the very end, of an unclean stream's end `s` begins.
uint64_t EndTroubleStart(const EncoderRun* run, const std::vector<uint8_t>& s)
{
    const uint64_t base = run->writer.base;
    const size_t from = s.size() >= run->markerLength ? s.size() - run->markerLength : 0;
    const uint64_t bad = FindMarker(s, base, base + from, run->marker, run->markerLength);
    if (bad != kNowhere)
        return bad + 1 - run->markerLength;
    for (size_t k = std::min(run->markerLength - 1, s.size()); k > 0; k--) {
        if (memcmp(&s[s.size() - k], run->marker, k) == 0)
            return base + s.size() - k;
    }
    return base + s.size();
}

} // namespace

uint64_t FindMarker(const std::vector<uint8_t>& s, uint64_t base, uint64_t from, const char* marker,
                    size_t markerLength)
{
    const uint8_t first = (uint8_t)marker[0];
    for (size_t o = (size_t)(std::max(from, base) - base); o + markerLength <= s.size(); o++) {
        if (s[o] == first && memcmp(&s[o], marker, markerLength) == 0)
            return base + o + markerLength - 1;
    }
    return kNowhere;
}

bool CanBan(const EncoderRun* run, const Token& t)
{
    if (IsBanned(run->bans, t))
        return false;
    if (t.length > 1)
        return true;
    uint32_t first, last;
    MatchesAt(&run->finder, t.pos, &first, &last);
    return first != last;
}

int BanAtBit(EncoderRun* run, uint64_t bit)
{
    long index = (long)(std::upper_bound(run->tokenBit.begin(), run->tokenBit.end(), bit) - run->tokenBit.begin()) - 1;
    return BanToken(run, index);
}

bool EndsClean(const EncoderRun* run, const std::vector<uint8_t>& s)
{
    const size_t from = s.size() >= run->markerLength ? s.size() - run->markerLength : 0;
    return FindMarker(s, run->writer.base, run->writer.base + from, run->marker, run->markerLength) == kNowhere &&
           !EndsWithMarkerPrefix(s, run->marker, run->markerLength);
}

unsigned CleanExtraByte(const EncoderRun* run, std::vector<uint8_t>* s, unsigned from)
{
    s->push_back(0);
    for (unsigned value = from; value < 256; value++) {
        s->back() = (uint8_t)value;
        if (EndsClean(run, *s))
            return value;
    }
    s->pop_back();
    return 256;
}

int FinishClean(EncoderRun* run, std::vector<uint8_t>* out, bool extraByteAllowed)
{
    run->extraByte = false;
    for (;;) {
        if (!EncodeRest(run))
            return 0;
        for (unsigned pad = 0; pad < PadCount(run); pad++) {
            FinishStream(run, pad, out);
            if (EndsClean(run, *out))
                return 1;
        }
        if (!BanAtBit(run, (run->writer.base + out->size()) * 8 - 1)) {
            const uint64_t trouble = EndTroubleStart(run, *out);
            const size_t from = out->size() >= run->markerLength ? out->size() - run->markerLength : 0;
            const bool prefixOnly = FindMarker(*out, run->writer.base, run->writer.base + from, run->marker,
                                               run->markerLength) == kNowhere;
            if (extraByteAllowed && prefixOnly && trouble >= 4) {
                FinishStream(run, 0, out);
                if (CleanExtraByte(run, out, 0) < 256) {
                    run->extraByte = true;
                    return 1;
                }
            }
            run->problem = trouble < 4 ? CleanSegmentHeaderStartsMarker : CleanSegmentNoRepair;
            return 0;
        }
    }
}

} // namespace encoder
