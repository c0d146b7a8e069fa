// Variants of a clean segment: other streams of the same data, each as
// valid and as clean as the default, which the packer tries one after the
// other to steer the payload's CRC.
//
// The first variants differ from variant 0 only in the spare bits of the
// last byte (same code, same size): every other value of them that leaves
// the end clean, in increasing order. After those, candidate k forbids, in
// the clean default parse, the k-th decision from the end that can be
// forbidden (from the oldest mark on), and codes again (cleanly) from its
// chunk, so everything before that chunk stays as in variant 0. Different
// candidates can end in the same stream; variant v is the v-th candidate
// whose stream differs from variant 0 and from every earlier one. A default
// stream that needed a byte after its code has no decision to forbid: its
// variants are the other values of that byte that leave the end clean, in
// increasing order.
#include "tools/encoder/segment_stream.h"

#include <algorithm>

namespace encoder {

namespace {

uint64_t StreamHash(const std::vector<uint8_t>& s)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < s.size(); i++)
        h = (h ^ s[i]) * 1099511628211ull;
    return h ^ s.size();
}

} // namespace

// `stream` holds the end of the clean default stream on entry; every end
// compared starts at the same stream byte, as nothing is handed out while
// variants are made.
int MakeVariant(EncoderRun* run, unsigned variant, std::vector<uint8_t>* stream)
{
    run->holdAll = true;
    if (run->extraByte) {
        std::vector<uint8_t> other(*stream);
        other.pop_back();
        unsigned value = stream->back();
        for (unsigned k = 0; k < variant; k++) {
            other.resize(stream->size() - 1);
            value = CleanExtraByte(run, &other, value + 1);
            if (value == 256)
                return 0;
        }
        stream->swap(other);
        return 1;
    }
    std::vector<uint64_t> seen(1, StreamHash(*stream));
    std::vector<uint8_t> padded;
    for (unsigned pad = 0; pad < PadCount(run); pad++) {
        FinishStream(run, pad, &padded);
        const uint64_t h = StreamHash(padded);
        if (!EndsClean(run, padded) || std::find(seen.begin(), seen.end(), h) != seen.end())
            continue;
        seen.push_back(h);
        if (seen.size() == (size_t)variant + 1) {
            stream->swap(padded);
            return 1;
        }
    }

    const std::vector<Token> baseTokens = run->tokens;
    const std::vector<Ban> baseBans = run->bans;
    const unsigned baseAttempts = run->attempts;
    const long oldest = OldestChangeable(run);
    size_t intact = run->marks.size() - 1; // marks[0..intact] belong to the default run
    long index = (long)baseTokens.size();
    const unsigned maxCandidates = 4 * variant + 64;
    for (unsigned candidate = 0; candidate < maxCandidates; candidate++) {
        // The next earlier decision that can be forbidden (judged with the
        // default run's bans, on the default tokens).
        run->bans = baseBans;
        do {
            index--;
        } while (index >= oldest && !CanBan(run, baseTokens[(size_t)index]));
        if (index < oldest)
            return 0;
        // Rewind to that decision's chunk, or further back if an earlier
        // candidate's repairs changed chunks before it.
        const uint32_t decision = run->tokenBase + (uint32_t)index;
        size_t mark = 0;
        while (mark + 1 <= intact && run->marks[mark + 1].tokenIndex <= decision)
            mark++;
        RewindToMark(run, mark);
        run->lowestRewind = mark;
        run->attempts = baseAttempts;
        const Token t = baseTokens[(size_t)index];
        run->bans.insert(std::upper_bound(run->bans.begin(), run->bans.end(), t, BanLess), t);
        const int clean = FinishClean(run, stream, false);
        intact = std::min(intact, run->lowestRewind);
        if (!clean)
            continue;
        const uint64_t h = StreamHash(*stream);
        if (std::find(seen.begin(), seen.end(), h) != seen.end())
            continue;
        seen.push_back(h);
        if (seen.size() == (size_t)variant + 1)
            return 1;
    }
    return 0;
}

} // namespace encoder
